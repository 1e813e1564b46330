#pragma once

// The process's standard streams: closed ones reopened, and a terminal on
// standard input read raw for vantor_run's console.

namespace corvel {

// Reopens a closed standard input, output or error on /dev/null, so that no
// file opened later takes descriptor 0, 1 or 2 and receives stray output.
void reopenClosedStandardStreams();

// While it lives, a terminal on fd is raw for input: no echo, no line
// editing, no signal keys, every byte as typed. The old settings come back
// when it ends, at exit, and on every catchable signal that ends the process
// (the signal is then raised again). A stop from outside (SIGTSTP) leaves
// the terminal cooked while stopped; the continue makes it raw again.
// Nothing happens when fd is not a terminal.
class RawConsole {
public:
    explicit RawConsole(int fd);
    ~RawConsole() { end(); }
    RawConsole(const RawConsole&) = delete;
    RawConsole& operator=(const RawConsole&) = delete;

    bool active() const { return active_; }
    // Gives the terminal its old settings back now.
    void end();

private:
    bool active_ = false;
};

} // namespace corvel
