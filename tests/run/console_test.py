#!/usr/bin/env python3
"""vantor_run on a real pseudo-terminal: keys are read raw (no echo by the
terminal, a key at a time, Enter as 13), Ctrl-] ends the run, the
terminal's settings are restored however the run ends, a signal included,
a stop from outside leaves the terminal cooked until the run continues, and
only the escape sequences the machine's terminal defines reach the terminal.

    console_test.py PATH_TO_VANTOR_RUN PROGRAMS_DIR
"""

import os
import pty
import resource
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

run, programs = sys.argv[1], sys.argv[2]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)


def read_until(fd, wanted, timeout=10.0):
    data, deadline = b"", time.monotonic() + timeout
    while wanted not in data and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
    return data


def is_raw(fd):
    return not termios.tcgetattr(fd)[3] & (termios.ECHO | termios.ICANON | termios.ISIG)


def wait_for_raw(fd, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not is_raw(fd):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def wait_for(condition, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def process_state(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def start(binary, *options, stderr=None, own_group=False):
    master, slave = pty.openpty()
    before = termios.tcgetattr(slave)
    # A process group of its own in this session can be stopped; a new
    # session's would be orphaned, and the kernel drops stops sent to those.
    placement = {"preexec_fn": os.setpgrp} if own_group else {"start_new_session": True}
    proc = subprocess.Popen([run, *options, binary], stdin=slave, stdout=slave,
                            stderr=slave if stderr is None else stderr, **placement)
    return proc, master, slave, before


def end_with_ctrl_bracket(proc, master):
    """Types Ctrl-] and returns the exit code (None when the run did not end)."""
    os.write(master, b"\x1d")
    try:
        return proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        return None


# Signals that dump core by default would leave core files behind.
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


with tempfile.TemporaryDirectory() as work:
    binary = os.path.join(work, "wait_key.bin")
    subprocess.run(["pasmo", os.path.join(programs, "wait_key.asm"), binary], check=True,
                   stdout=subprocess.DEVNULL)

    # Typed keys reach the program once each (its own echo only), Ctrl-] ends the run.
    proc, master, slave, before = start(binary, "--regs")
    read_until(master, b"Loaded")
    check(wait_for_raw(slave), "raw before the first key")  # a key typed earlier meets a cooked terminal
    os.write(master, b"h")
    seen = read_until(master, b"h", 5)
    # "z" last: the program echoes in order, so by its "z" every echo of
    # "h" and "i" (a terminal's own echo comes at once) has arrived.
    os.write(master, b"i\rz")
    seen += read_until(master, b"z", 10)
    check(seen.count(b"h") == 1 and seen.count(b"i") == 1, "each key echoed once, by the program: %r" % seen)
    check(b"i\rz" in seen, "Enter arrives as 13: %r" % seen)
    code = end_with_ctrl_bracket(proc, master)
    rest = read_until(master, b"frames=", 2)
    check(code == 0, "Ctrl-] ends the run with exit code 0, got %r" % code)
    check(b"IFF1=1" in rest and b"HALT=1" in rest, "the register report follows, still waiting: %r" % rest)
    check(termios.tcgetattr(slave) == before, "terminal settings restored after Ctrl-]")
    os.close(master)
    os.close(slave)

    # After Ctrl-] the output ends with a line break, so the shell's prompt starts on a
    # line of its own, not after the program's last character.
    proc, master, slave, before = start(binary)
    read_until(master, b"Loaded")
    check(wait_for_raw(slave), "raw before typing")
    os.write(master, b"z")
    seen = read_until(master, b"z", 10)
    code = end_with_ctrl_bracket(proc, master)
    os.close(slave)  # the reads below end once the last byte has been read
    seen += read_until(master, b"\0", 5)
    check(code == 0, "Ctrl-] without reports ends with exit code 0, got %r" % code)
    echoed = seen[seen.rindex(b"z"):] if b"z" in seen else b""
    check(echoed in (b"z\n", b"z\r\n"),
          "the key's echo then one line break end the output: %r" % seen)
    os.close(master)

    # Raw while it runs, restored after a terminating signal: every catchable one.
    for signal_number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1,
                          signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF,
                          signal.SIGXFSZ, signal.SIGPWR):
        proc, master, slave, before = start(binary)
        read_until(master, b"Loaded")
        check(wait_for_raw(slave), "raw while running")
        proc.send_signal(signal_number)
        try:
            code = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = None
        check(code == -signal_number, "ended by signal %d, got %r" % (signal_number, code))
        check(termios.tcgetattr(slave) == before, "terminal settings restored after signal %d" % signal_number)
        os.close(master)
        os.close(slave)

    # Stopped from outside, the terminal is the shell's (cooked); continued
    # (fg), it is raw again and keys arrive one at a time without echo.
    proc, master, slave, before = start(binary, own_group=True)
    read_until(master, b"Loaded")
    check(wait_for_raw(slave), "raw before the stop")
    proc.send_signal(signal.SIGTSTP)
    check(wait_for(lambda: process_state(proc.pid) == "T"), "stopped by SIGTSTP")
    check(wait_for(lambda: termios.tcgetattr(slave) == before), "terminal settings restored while stopped")
    proc.send_signal(signal.SIGCONT)
    check(wait_for(lambda: process_state(proc.pid) != "T"), "continued by SIGCONT")
    check(wait_for_raw(slave), "raw again after SIGCONT")
    os.write(master, b"kz")
    seen = read_until(master, b"z", 10)
    check(seen.count(b"k") == 1, "after fg each key is echoed once, at once: %r" % seen)
    code = end_with_ctrl_bracket(proc, master)
    check(code == 0, "Ctrl-] after fg ends the run with exit code 0, got %r" % code)
    check(termios.tcgetattr(slave) == before, "terminal settings restored after the run that was stopped")
    os.close(master)
    os.close(slave)

    # The program's output passes through the machine's terminal language:
    # sequences for the alternate screen, the cursor, the window title,
    # 8-bit controls and colours the machine does not have never reach the
    # terminal. Typed keys are echoed by the program as output.
    proc, master, slave, before = start(binary, stderr=subprocess.DEVNULL)
    check(wait_for_raw(slave), "raw before the hostile keys")
    os.write(master, b"A\x1b[?1049hB\x1b[?25lC\x1b]0;title\x07D\x1b[1;38;5;31mE\x9b2JF"
                     b"\x1b[5;10HG\x1b[2JH\x1bcI\x0cJz")
    seen = read_until(master, b"Jz", 10)
    expected = (b"A1049hB25lC0;titleD\x1b[31mE?2JF\x1b[5;10HG\x1b[2J\x1b[HHI\x1b[2J\x1b[HJz")
    check(seen == expected, "only the machine's own sequences reach the terminal: %r" % seen)
    code = end_with_ctrl_bracket(proc, master)
    rest = read_until(master, b"\x1b[m", 5)
    check(code == 0, "the hostile run ends with exit code 0, got %r" % code)
    check(rest.startswith(b"\x1b[m"), "the colours are put back at the end: %r" % rest)
    os.close(master)
    os.close(slave)

    # A console run still ends at the frame limit.
    proc, master, slave, before = start(binary, "--frames", "30", "--input", "x")
    read_until(master, b"x", 5)
    code = proc.wait(timeout=20)
    check(code == 0, "the frame limit ends a console run, got %r" % code)
    check(termios.tcgetattr(slave) == before, "terminal settings restored after the frame limit")
    os.close(master)
    os.close(slave)

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
