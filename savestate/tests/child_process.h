// Child processes of the save-state tests: a body runs in a forked child with its standard
// error silenced and reports through a pipe what went wrong (empty when every check held).
// Several children may run at once, as other instances of the program would.
#pragma once

#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace stateTest {

struct childProcess {
    pid_t pid = -1;
    int report = -1;
};

inline childProcess startChild(const std::function<std::string()> &body)
{
    int report[2];
    if (::pipe(report) != 0) return {};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return {};
    }
    if (child == 0) {
        ::close(report[0]);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        const std::string text = body();
        if (!text.empty() && ::write(report[1], text.data(), text.size()) != ssize_t(text.size())) ::_exit(2);
        ::_exit(0);
    }
    ::close(report[1]);
    return {child, report[0]};
}

// What the child reported, once it has ended.
inline std::string finishChild(const childProcess &child)
{
    if (child.pid < 0) return "no child";
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(child.report, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    ::close(child.report);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += " (the child ended with status " + std::to_string(status) + ")";
    return text;
}

inline std::string inChild(const std::function<std::string()> &body)
{
    return finishChild(startChild(body));
}

// A child's report as a test's outcome: "SKIP <why>" skips the test, anything else but an empty
// report fails it.
#define EXPECT_CHILD_REPORTS_NOTHING(report)                                                                 \
    do {                                                                                                     \
        const std::string childReport = (report);                                                            \
        if (childReport.rfind("SKIP ", 0) == 0) GTEST_SKIP() << childReport.substr(5);                       \
        EXPECT_EQ(childReport, "");                                                                          \
    } while (0)

} // namespace stateTest
