// ScalerTrial: compiles one scaling script in a child process, so that a script whose compile
// would hold the program up for long is found out without waiting for it.
//
// The compiler cannot be interrupted once it has started, and some scripts within every bound
// of the shape scan still take it many seconds (long initializer lists of calls, thousands of
// erroneous statements). A trial forks the process: the child compiles the script in its own
// copy of the host, saves the compiled module as byte code and loads that again as the
// program will, then sends the outcome (result, messages, refusal, the times taken and the
// byte code) over a pipe and leaves with _exit, touching nothing else of the program (no Qt,
// no GL, no exit handlers). The program then loads the byte code (ScalerHost::load), which
// takes a few hundredths of the compile's time, instead of compiling the script again.
//
// The child ends itself at the deadline (SIGALRM), and the parent kills it (SIGKILL) when it
// sees the deadline pass, so a trial never outlives its deadline by more than the parent's next
// look. A child that dies any other way (the compiler crashed) is reported with how it ended.
// Only the thread that forks lives on in the child, which is why the child does nothing but the
// compile: the host's engine is used by the forking thread alone.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "acore/astring.h"

class ScalerHost;

class ScalerTrial {
public:
    enum Outcome {
        NotStarted, // no child could be made
        Running,
        Compiled, // the child compiled the script: result 0
        Failed,   // the child's compile failed: result < 0, with its messages and refusal
        TimedOut, // the deadline passed first
        Crashed,  // the child ended without a whole report (signal or exit code in endStatus)
    };

    ScalerTrial() = default;
    ~ScalerTrial();
    ScalerTrial(const ScalerTrial &) = delete;
    ScalerTrial &operator=(const ScalerTrial &) = delete;

    // Starts the child that compiles code as module in its copy of host. deadline is on
    // monotonicNs(). False (and NotStarted) when no pipe or child could be made.
    bool start(ScalerHost &host, const AString &module, const AString &code, int64_t deadline);
    // Takes in what the child has sent; once it has ended, reaps it and settles the outcome. A
    // child past its deadline is killed.
    void update();
    // Kills and reaps a child still running (TimedOut); nothing once settled.
    void stop();

    Outcome outcome() const { return state; }
    bool running() const { return state == Running; }
    int result() const { return compileResult; }
    const AString &messages() const { return messageText; }
    const AString &refusal() const { return refusalText; }
    // How long the child's compile took, and the load of its byte code after it (globals
    // initialised again), in nanoseconds (Compiled and Failed).
    int64_t compileNs() const { return compileTime; }
    int64_t loadNs() const { return loadTime; }
    // The compiled script for ScalerHost::load (Compiled); empty for a script that shares
    // entities with other modules (ScalerHost::sharesEntities), which is compiled again.
    const std::string &byteCode() const { return compiled; }
    int64_t deadline() const { return deadlineNs; }
    // The wait status of the ended child (Crashed).
    int endStatus() const { return status; }
    // For Crashed: how the child ended, as "signal 11" or "exit code 3".
    AString endText() const;

    // Waits until one of the running trials has sent something or ended, or a deadline among
    // theirs or until (monotonicNs) comes, whichever is first; then updates them all.
    static void waitForAny(const std::vector<ScalerTrial *> &trials, int64_t until);
    static int64_t monotonicNs();

private:
    void settle();

    Outcome state = NotStarted;
    pid_t child = -1;
    int readEnd = -1;
    int64_t deadlineNs = 0;
    std::string report; // as sent by the child so far
    int compileResult = 0;
    int64_t compileTime = 0;
    int64_t loadTime = 0;
    std::string compiled;
    int status = 0;
    AString messageText;
    AString refusalText;
};
