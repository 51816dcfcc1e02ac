#include "testsupport/gl_display.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t gServer = 0;

void stopServer()
{
    if (gServer > 0) {
        kill(gServer, SIGTERM);
        waitpid(gServer, nullptr, 0);
        gServer = 0;
    }
}

// Xvfb writes the display number it took to the descriptor given with -displayfd once it
// accepts connections, so no free number has to be guessed and no start-up race remains.
bool startXvfb()
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        waitpid(child, nullptr, 0);
        return false;
    }
    gServer = child;
    std::atexit(stopServer);
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// True when DISPLAY names a display this process can use. A local display (":N") counts only
// while its socket exists, so a stale name left in the environment starts a private server.
bool displayUsable()
{
    const char *display = getenv("DISPLAY");
    if (!display || !*display) return false;
    if (display[0] != ':') return true;
    std::string number(display + 1);
    number = number.substr(0, number.find('.'));
    if (access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0) return true;
    unsetenv("DISPLAY");
    return false;
}

char gRuntimeDir[] = "/tmp/stelvar-xdg-XXXXXX";

void removeRuntimeDir()
{
    rmdir(gRuntimeDir);
}

} // namespace

void ensureRuntimeDir()
{
    static bool done = false;
    if (done) return;
    done = true;
    if (getenv("XDG_RUNTIME_DIR")) return;
    if (!mkdtemp(gRuntimeDir)) return;
    setenv("XDG_RUNTIME_DIR", gRuntimeDir, 1);
    std::atexit(removeRuntimeDir);
}

bool ensureGlDisplay()
{
    static int result = -1;
    if (result >= 0) return result == 1;
    bool ok = displayUsable();
    if (!ok) ok = startXvfb();
    if (ok) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Qt's X platform would reach for a session bus that a test machine does not have.
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
        ensureRuntimeDir();
    }
    result = ok ? 1 : 0;
    return ok;
}
