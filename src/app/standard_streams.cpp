#include "app/standard_streams.h"

#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace corvel {

namespace {

// The one console's saved state; a signal handler reads it.
int consoleFd = -1;
termios savedSettings;
volatile sig_atomic_t consoleRaw = 0;

constexpr int RestoringSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE,
                                    SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void restoreConsole() {
    if (consoleRaw) {
        tcsetattr(consoleFd, TCSANOW, &savedSettings);
        consoleRaw = 0;
    }
}

void restoreAndReraise(int signalNumber) {
    restoreConsole();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

void reopenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open takes the lowest free descriptor, which is fd itself.
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

RawConsole::RawConsole(int fd) {
    if (fd < 0 || !isatty(fd) || tcgetattr(fd, &savedSettings) != 0)
        return;
    termios raw = savedSettings;
    raw.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    consoleFd = fd;
    for (int signalNumber : RestoringSignals)
        std::signal(signalNumber, restoreAndReraise);
    static bool exitHookInstalled = false;
    if (!exitHookInstalled)
        exitHookInstalled = std::atexit(restoreConsole) == 0;
    if (tcsetattr(fd, TCSAFLUSH, &raw) != 0)
        return;
    consoleRaw = 1;
    active_ = true;
}

void RawConsole::end() {
    if (!active_)
        return;
    active_ = false;
    restoreConsole();
    for (int signalNumber : RestoringSignals)
        std::signal(signalNumber, SIG_DFL);
}

} // namespace corvel
