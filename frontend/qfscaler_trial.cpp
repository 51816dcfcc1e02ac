#include "frontend/qfscaler_trial.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "frontend/detail/scaler_compile_protocol.h"

extern char **environ;

namespace {

// Priority of a compiler once the start is over: below the program, above idle work.
constexpr int laterNice = 10;
// The child's exit code when it could not execute the compiler.
constexpr int couldNotRunExit = 127;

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

bool ScalerTrial::launch(const std::string &path, const AString &scriptDirectory, AString &why)
{
    stop();
    state = Idle;
    // Everything the child needs is made before the fork: it only calls async-signal-safe
    // functions.
    std::string directory(scriptDirectory.constData(), size_t(scriptDirectory.length()));
    char *const argv[] = {const_cast<char *>(path.c_str()), directory.data(), nullptr};
    if (::access(path.c_str(), X_OK) != 0) {
        why = AString(path.c_str()) + ": " + AString(std::strerror(errno));
        return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        why = AString("no socket: ") + AString(std::strerror(errno));
        return false;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Killed when the thread that started it ends, with the program or without.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) _exit(couldNotRunExit);
        // The signals the program blocks or ignores are the compiler's own again.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int sig : {SIGPIPE, SIGXCPU, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
        if (::dup2(ends[1], 0) < 0 || ::dup2(ends[1], 1) < 0) _exit(couldNotRunExit);
        // Nothing else of the program's stays open in the compiler (dup2 clears close-on-exec).
        ::syscall(SYS_close_range, 3u, ~0u, 0u);
        ::execve(argv[0], argv, environ);
        _exit(couldNotRunExit);
    }
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        why = AString("no process: ") + AString(std::strerror(errno));
        return false;
    }
    child = pid;
    socket = ends[0];
    ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
    return true;
}

void ScalerTrial::start(const AString &module, const AString &code, int cpuLimitMs, int64_t wallDeadline)
{
    request.clear();
    scalerc::putValue(request, scalerc::requestMark);
    scalerc::putValue(request, uint32_t(cpuLimitMs > 0 ? cpuLimitMs : 1));
    scalerc::putText(request, module.constData(), size_t(module.length()));
    scalerc::putText(request, code.constData(), size_t(code.length()));
    sent = 0;
    answer.clear();
    compiled.clear();
    messageText.clear();
    refusalText.clear();
    compileResult = 0;
    compileTime = loadTime = 0;
    limitMs = cpuLimitMs;
    deadlineNs = wallDeadline;
    cpuAtStart = cpuNs();
    state = Running;
    update();
}

void ScalerTrial::update()
{
    if (child <= 0) return;
    while (sent < request.size()) {
        const ssize_t written =
            ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break; // full (the rest goes later) or the compiler has ended
        sent += size_t(written);
    }
    if (sent == request.size()) request.clear(), sent = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(socket, buffer, sizeof buffer);
        if (got > 0) {
            answer.append(buffer, size_t(got));
            takeAnswer();
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // The end of the socket: the compiler has ended.
        ended();
        return;
    }
    if (state == Running && !paused() && monotonicNs() >= deadlineNs) stop();
}

void ScalerTrial::takeAnswer()
{
    scalerc::Reader reader(answer);
    uint32_t mark = 0;
    std::string messages, refusal;
    if (!reader.value(mark)) return;
    if (mark != scalerc::answerMark || state != Running) {
        // Not the compiler's answer: no later byte can be trusted either.
        stop();
        state = Crashed;
        return;
    }
    if (!reader.value(compileResult) || !reader.value(compileTime) || !reader.value(loadTime) ||
        !reader.text(messages) || !reader.text(refusal) || !reader.text(compiled)) {
        if (reader.bad) {
            stop();
            state = Crashed;
        }
        return;
    }
    answer.erase(0, reader.used());
    messageText = AString(messages.data(), int32_t(messages.size()));
    refusalText = AString(refusal.data(), int32_t(refusal.size()));
    state = compileResult < 0 ? Failed : Compiled;
}

void ScalerTrial::ended()
{
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    child = -1;
    ::close(socket);
    socket = -1;
    request.clear();
    sent = 0;
    if (state != Running) return;
    state = WIFEXITED(status) && WEXITSTATUS(status) == scalerc::overLimitExit ? OverLimit : Crashed;
}

void ScalerTrial::stop()
{
    pausedAt = 0;
    if (child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
        child = -1;
        if (state == Running) state = TimedOut;
    }
    if (socket >= 0) ::close(socket);
    socket = -1;
    request.clear();
    sent = 0;
}

void ScalerTrial::lowerPriority()
{
    if (child > 0) ::setpriority(PRIO_PROCESS, id_t(child), laterNice);
}

bool ScalerTrial::couldNotRun() const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == couldNotRunExit;
}

void ScalerTrial::pause()
{
    if (child <= 0 || paused()) return;
    ::kill(child, SIGSTOP);
    pausedAt = monotonicNs();
}

void ScalerTrial::resume()
{
    if (!paused()) return;
    deadlineNs += monotonicNs() - pausedAt;
    pausedAt = 0;
    if (child > 0) ::kill(child, SIGCONT);
}

// The compiler's processor time, from its entry in /proc: user and system time in clock ticks
// (the 14th and 15th fields, counted after the command name in brackets, which may hold blanks).
int64_t ScalerTrial::cpuNs() const
{
    if (child <= 0) return 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(child));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    text[got] = 0;
    const char *after = std::strrchr(text, ')');
    unsigned long long user = 0, system = 0;
    if (!after ||
        std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return 0;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return int64_t(user + system) * (1000000000 / (ticks > 0 ? ticks : 100));
}

int64_t ScalerTrial::scriptCpuNs() const
{
    return state == Running ? cpuNs() - cpuAtStart : 0;
}

AString ScalerTrial::endText() const
{
    if (WIFSIGNALED(status)) return AString("signal ") + AString::number(int32_t(WTERMSIG(status)));
    return AString("exit code ") + AString::number(int32_t(WEXITSTATUS(status)));
}
