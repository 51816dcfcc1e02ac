// File access of the calling thread as an ordinary user's, for as long as the object lives.
// A process that runs as root reads every file whatever its mode bits, so a test of a file
// the user may not read switches the thread's file-system user and group to nobody's: that
// also drops root's file capabilities, for this thread alone (the threads of the program
// under test keep theirs). Without root nothing changes: the process is an ordinary user
// already. Header only.
//
// Such a thread may not enter a folder made private to root (a scratch folder is): the test
// hands the folder to user() first when the flow under test writes there.
#pragma once

#include <string>
#include <sys/fsuid.h>
#include <unistd.h>

class OrdinaryUser {
public:
    OrdinaryUser()
    {
        if (::geteuid() != 0) return;
        ::setfsgid(kNobody);
        ::setfsuid(kNobody);
        switched = true;
        // With an invalid id both calls only answer the current one.
        if (::setfsuid(uid_t(-1)) != kNobody || ::setfsgid(gid_t(-1)) != kNobody)
            problem = "the thread's file-system user could not be changed";
    }
    ~OrdinaryUser()
    {
        if (!switched) return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    OrdinaryUser(const OrdinaryUser &) = delete;
    OrdinaryUser &operator=(const OrdinaryUser &) = delete;

    // The user whose files the thread may write while an OrdinaryUser lives.
    static uid_t user() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }
    static gid_t group() { return ::geteuid() == 0 ? kNobody : ::getegid(); }

    std::string problem;

private:
    static constexpr unsigned kNobody = 65534;
    bool switched = false;
};
