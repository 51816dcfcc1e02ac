#include "frontend/qfscaler_trial.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontend/qfscaler.h"

namespace {

// The child's report: a mark, the result, the compile time in nanoseconds, then the messages
// and the refusal, each as a length and its bytes.
constexpr uint32_t reportMark = 0x53435452; // "SCTR"
// Messages past this many bytes are cut in the report (thousands of erroneous lines): the
// log keeps their beginning, which names the first errors.
constexpr size_t maxReportedMessageBytes = size_t(4) << 20;
constexpr char cutNote[] = "... (further messages left out)\n";
// The byte code of a script is a few times its code (maxScriptBytes and the text its includes
// and default arguments repeat); a report past this is no report.
constexpr size_t maxReportBytes = size_t(64) << 20;

void putBytes(std::string &out, const void *bytes, size_t size)
{
    out.append(static_cast<const char *>(bytes), size);
}

template <class T>
bool takeValue(const std::string &in, size_t &at, T &value)
{
    if (in.size() - at < sizeof value) return false;
    std::memcpy(&value, in.data() + at, sizeof value);
    at += sizeof value;
    return true;
}

bool takeText(const std::string &in, size_t &at, AString &text)
{
    uint32_t size = 0;
    if (!takeValue(in, at, size) || in.size() - at < size || size > uint32_t(INT32_MAX)) return false;
    text = AString(in.data() + at, int32_t(size));
    at += size;
    return true;
}

bool takeBytes(const std::string &in, size_t &at, std::string &bytes)
{
    uint32_t size = 0;
    if (!takeValue(in, at, size) || in.size() - at < size) return false;
    bytes.assign(in, at, size);
    at += size;
    return true;
}

void putText(std::string &out, const AString &text, size_t limit)
{
    std::string bytes(text.constData(), size_t(text.length()));
    if (bytes.size() > limit) bytes = bytes.substr(0, limit) + cutNote;
    const uint32_t size = uint32_t(bytes.size());
    putBytes(out, &size, sizeof size);
    out += bytes;
}

bool writeAll(int fd, const std::string &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += size_t(written);
    }
    return true;
}

// The child: compiles, reports and leaves without running anything of the program's exit.
[[noreturn]] void runChild(ScalerHost &host, const AString &module, const AString &code, int fd,
                           int64_t deadline)
{
    // The deadline ends the child by SIGALRM's default action, whatever the parent did with the
    // signal; a parent that has gone away ends it through SIGPIPE.
    signal(SIGALRM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    const int64_t left = deadline - ScalerTrial::monotonicNs();
    if (left <= 0) _exit(SIGALRM + 128);
    itimerval timer{};
    timer.it_value.tv_sec = time_t(left / 1000000000);
    timer.it_value.tv_usec = suseconds_t(left % 1000000000 / 1000 + 1);
    setitimer(ITIMER_REAL, &timer, nullptr);

    // The compile, and the load of its byte code as the program will load it, so that the
    // program takes in nothing that has not been taken in here first.
    const int64_t begin = ScalerTrial::monotonicNs();
    int32_t result = host.compile(module, code);
    const int64_t compiled = ScalerTrial::monotonicNs();
    AString messages = host.messages();
    const AString refusal = host.refusal();
    std::string byteCode;
    int64_t loadTime = 0;
    // A script that shares entities with other modules is compiled again in the program, against
    // the modules it holds then: it goes back without byte code.
    const bool compileAgain = host.sharesEntities();
    if (result >= 0 && !compileAgain && !host.saveModule(module, byteCode)) {
        messages += "The compiled script could not be saved.\n";
        result = -1;
    }
    if (result >= 0 && !compileAgain) {
        const int64_t loading = ScalerTrial::monotonicNs();
        result = host.load(module, byteCode);
        loadTime = ScalerTrial::monotonicNs() - loading;
        messages += host.messages();
    }
    const int64_t compileTime = compiled - begin;
    std::string report;
    putBytes(report, &reportMark, sizeof reportMark);
    putBytes(report, &result, sizeof result);
    putBytes(report, &compileTime, sizeof compileTime);
    putBytes(report, &loadTime, sizeof loadTime);
    putText(report, messages, maxReportedMessageBytes);
    putText(report, refusal, maxReportedMessageBytes);
    if (result < 0) byteCode.clear();
    const uint32_t size = uint32_t(byteCode.size());
    putBytes(report, &size, sizeof size);
    report += byteCode;
    _exit(writeAll(fd, report) ? 0 : 1);
}

} // namespace

int64_t ScalerTrial::monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

ScalerTrial::~ScalerTrial()
{
    stop();
}

bool ScalerTrial::start(ScalerHost &host, const AString &module, const AString &code, int64_t deadline)
{
    stop();
    state = NotStarted;
    report.clear();
    deadlineNs = deadline;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(ends[0]);
        runChild(host, module, code, ends[1], deadline);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return false;
    }
    child = pid;
    readEnd = ends[0];
    fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    state = Running;
    return true;
}

void ScalerTrial::update()
{
    if (state != Running) return;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(readEnd, buffer, sizeof buffer);
        if (got > 0) {
            // A report larger than the child ever sends is no report.
            if (report.size() < maxReportBytes) report.append(buffer, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The end of the pipe: the child has ended or is ending.
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        child = -1;
        settle();
        return;
    }
    if (monotonicNs() >= deadlineNs) stop();
}

void ScalerTrial::stop()
{
    if (state == Running) {
        ::kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        child = -1;
        state = TimedOut;
    }
    if (readEnd >= 0) ::close(readEnd);
    readEnd = -1;
}

void ScalerTrial::settle()
{
    ::close(readEnd);
    readEnd = -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
        state = TimedOut;
        return;
    }
    size_t at = 0;
    uint32_t mark = 0;
    const bool whole = WIFEXITED(status) && WEXITSTATUS(status) == 0 && takeValue(report, at, mark) &&
                       mark == reportMark && takeValue(report, at, compileResult) &&
                       takeValue(report, at, compileTime) && takeValue(report, at, loadTime) &&
                       takeText(report, at, messageText) && takeText(report, at, refusalText) &&
                       takeBytes(report, at, compiled) && at == report.size();
    report.clear();
    if (!whole) {
        compileResult = 0;
        compiled.clear();
        messageText.clear();
        refusalText.clear();
        state = Crashed;
        return;
    }
    state = compileResult < 0 ? Failed : Compiled;
}

AString ScalerTrial::endText() const
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return AString("an incomplete report");
    if (WIFSIGNALED(status)) return AString("signal ") + AString::number(int32_t(WTERMSIG(status)));
    return AString("exit code ") + AString::number(int32_t(WEXITSTATUS(status)));
}

void ScalerTrial::waitForAny(const std::vector<ScalerTrial *> &trials, int64_t until)
{
    std::vector<pollfd> watched;
    int64_t wake = until;
    for (const ScalerTrial *trial : trials)
        if (trial->running()) {
            watched.push_back({trial->readEnd, POLLIN, 0});
            wake = std::min(wake, trial->deadlineNs);
        }
    const int64_t left = wake - monotonicNs();
    // Rounded up, so the wait does not end just before the deadline it waits for.
    const int timeoutMs = left <= 0 ? 0 : int(std::min<int64_t>((left + 999999) / 1000000, INT_MAX));
    if (!watched.empty() || timeoutMs > 0) {
        const int ready = ::poll(watched.data(), nfds_t(watched.size()), timeoutMs);
        (void)ready; // every trial is looked at below either way
    }
    for (ScalerTrial *trial : trials) trial->update();
}
