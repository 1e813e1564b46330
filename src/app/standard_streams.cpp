#include "app/standard_streams.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace corvel {

namespace {

// The one console's saved and raw states; the signal handlers read them.
int consoleFd = -1;
termios savedSettings;
termios rawSettings;
volatile sig_atomic_t consoleActive = 0; // between RawConsole's start and end
volatile sig_atomic_t consoleRaw = 0;

// Every signal whose default action ends the process and that a handler
// can catch: the terminal comes back before the process goes.
constexpr int RestoringSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                                    SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS, SIGTRAP,
                                    SIGIO,   SIGPWR,  SIGSTKFLT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// A stop from outside (Ctrl-Z is a key while raw) gives the shell a cooked
// terminal; the continue makes it raw again.
constexpr int JobControlSignals[] = {SIGTSTP, SIGCONT};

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

void enterRawMode() {
    if (consoleActive && !consoleRaw && tcsetattr(consoleFd, TCSANOW, &rawSettings) == 0)
        consoleRaw = 1;
}

void onJobControl(int signalNumber) {
    const int savedErrno = errno;
    if (signalNumber == SIGTSTP) {
        restoreConsole();
        // Stop as the default action would; this call returns at the continue.
        struct sigaction original {};
        struct sigaction stopping {};
        stopping.sa_handler = SIG_DFL;
        sigemptyset(&stopping.sa_mask);
        sigaction(SIGTSTP, &stopping, &original);
        sigset_t tstp;
        sigemptyset(&tstp);
        sigaddset(&tstp, SIGTSTP);
        sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
        std::raise(SIGTSTP);
        sigaction(SIGTSTP, &original, nullptr);
    }
    // SIGCONT, after a SIGTSTP or a SIGSTOP.
    enterRawMode();
    errno = savedErrno;
}

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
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
    rawSettings = savedSettings;
    rawSettings.c_lflag &= ~tcflag_t(ECHO | ICANON | ISIG | IEXTEN);
    rawSettings.c_iflag &= ~tcflag_t(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    rawSettings.c_cc[VMIN] = 1;
    rawSettings.c_cc[VTIME] = 0;
    consoleFd = fd;
    for (int signalNumber : RestoringSignals)
        install(signalNumber, restoreAndReraise);
    for (int signalNumber : JobControlSignals)
        install(signalNumber, onJobControl);
    static bool exitHookInstalled = false;
    if (!exitHookInstalled)
        exitHookInstalled = std::atexit(restoreConsole) == 0;
    if (tcsetattr(fd, TCSAFLUSH, &rawSettings) != 0)
        return;
    consoleRaw = 1;
    consoleActive = 1;
    active_ = true;
}

void RawConsole::end() {
    if (!active_)
        return;
    active_ = false;
    consoleActive = 0;
    restoreConsole();
    for (int signalNumber : RestoringSignals)
        std::signal(signalNumber, SIG_DFL);
    for (int signalNumber : JobControlSignals)
        std::signal(signalNumber, SIG_DFL);
}

} // namespace corvel
