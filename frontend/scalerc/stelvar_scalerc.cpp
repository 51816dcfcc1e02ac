// stelvar-scalerc: the program's script compiler. The program starts it with exec (so that it
// inherits no lock another thread of the program held), hands it the scaling scripts one after
// another over its standard input and takes the compiled modules back from its standard output
// (frontend/detail/scaler_compile_protocol.h).
//
// Each script is compiled in a host of its own, saved as byte code and loaded once more as the
// program will load it, so the program takes in nothing that has not been taken in here first.
// A compile is held to its processor-time limit by a timer on the process's processor clock: at
// the limit the compiler ends itself (the compiler cannot be interrupted), and the program
// reports the limit and starts another compiler for the next script.
//
// Argument: the script directory, in which "#include" names are resolved.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

#include <unistd.h>

#include "acore/astring.h"
#include "frontend/detail/scaler_compile_protocol.h"
#include "frontend/qfscaler.h"

namespace {

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// False at the end of the input (the program closed it or went away).
bool readExactly(int fd, void *to, size_t size)
{
    auto *bytes = static_cast<char *>(to);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}

bool readText(int fd, std::string &text)
{
    uint32_t size = 0;
    if (!readExactly(fd, &size, sizeof size) || size > scalerc::maxTextBytes) return false;
    text.resize(size);
    return readExactly(fd, text.data(), size);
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

void putMessages(std::string &out, const AString &text)
{
    const size_t size = size_t(text.length());
    if (size <= scalerc::messageBytes) {
        scalerc::putText(out, text.constData(), size);
        return;
    }
    std::string cut(text.constData(), scalerc::messageBytes);
    cut += scalerc::cutNote;
    scalerc::putText(out, cut.data(), cut.size());
}

extern "C" void overLimit(int)
{
    _exit(scalerc::overLimitExit);
}

} // namespace

int main(int argc, char **argv)
{
    const AString directory(argc > 1 ? argv[1] : "");
    // The processor-time limit of each compile.
    struct sigaction action {};
    action.sa_handler = overLimit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXCPU, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGXCPU;
    timer_t limit{};
    if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &limit) != 0) return 2;

    for (;;) {
        uint32_t mark = 0, limitMs = 0;
        std::string module, code;
        if (!readExactly(0, &mark, sizeof mark)) return 0;
        if (mark != scalerc::requestMark || !readExactly(0, &limitMs, sizeof limitMs) ||
            !readText(0, module) || !readText(0, code))
            return 2;

        // The limit counts from here, whatever the compiler used before.
        itimerspec armed{};
        armed.it_value.tv_sec = time_t(limitMs / 1000);
        armed.it_value.tv_nsec = long(limitMs % 1000) * 1000000 + 1;
        timer_settime(limit, 0, &armed, nullptr);

        const AString name(module.data(), int32_t(module.size()));
        ScalerHost host;
        host.setScriptDirectory(directory);
        const int64_t begin = monotonicNs();
        int32_t result = host.compile(name, AString(code.data(), int32_t(code.size())));
        const int64_t compileNs = monotonicNs() - begin;
        AString messages = host.messages();
        const AString refusal = host.refusal();
        std::string byteCode;
        int64_t loadNs = 0;
        // A script that shares entities with other modules goes back without byte code: the
        // program compiles it again against the modules it holds.
        const bool compileAgain = host.sharesEntities();
        if (result >= 0 && !compileAgain && !host.saveModule(name, byteCode)) {
            messages += "The compiled script could not be saved.\n";
            result = -1;
        }
        if (result >= 0 && !compileAgain) {
            ScalerHost loader;
            loader.setScriptDirectory(directory);
            const int64_t loading = monotonicNs();
            result = loader.load(name, byteCode);
            loadNs = monotonicNs() - loading;
            messages += loader.messages();
        }
        const itimerspec disarmed{};
        timer_settime(limit, 0, &disarmed, nullptr);
        if (result < 0) byteCode.clear();

        std::string answer;
        scalerc::putValue(answer, scalerc::answerMark);
        scalerc::putValue(answer, result);
        scalerc::putValue(answer, compileNs);
        scalerc::putValue(answer, loadNs);
        putMessages(answer, messages);
        putMessages(answer, refusal);
        scalerc::putText(answer, byteCode.data(), byteCode.size());
        if (!writeAll(1, answer)) return 0;
    }
}
