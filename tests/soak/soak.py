#!/usr/bin/env python3
"""Soak run of the real vantor_run.

Runs the soak program (soak.asm) twice, for 10^6 instructions and for the
number asked for, while a continuous stream of text lines is written into its
standard input (a pipe this script keeps writing to at a steady rate), and
shows that
  - every key that arrived was taken: the key count and key sum the program
    keeps in IY and IX (shown by --regs) match the bytes that left the pipe,
    and the terminal's last lines are the last lines sent;
  - the resident memory at the end of the long run equals that at the end of
    the short run within a small margin, and so does the peak; both are read
    by the preloaded library from /proc/self/status as the process exits
    (the peak that wait4 reports would include the memory of this script,
    which forked the process); VmRSS sampled from /proc while the long run
    goes on stays within the same margin;
  - the number of calls to the allocation functions (counted by a preloaded
    library) is the same for both lengths, within the start-up noise.
Keys are sent at a steady rate (--rate) that the program keeps up with, so
the key queue is empty at the end; a stall of vantor_run leaves a backlog
that the key queue absorbs, and that is the noise the margins allow for.
Each pair runs once with --quiet and once copying the terminal output to
standard output (into a file). Prints the figures; exits 1 on a failed check.
"""

import argparse
import fcntl
import os
import re
import subprocess
import sys
import tempfile
import time

INSTRUCTIONS_PER_FRAME = 25000
SHORT_RUN_INSTRUCTIONS = 10**6
TERMINAL_ROWS = 25


def stream_line(number):
    # Shorter than the terminal's 80 columns and without trailing spaces, so
    # the screen shows the lines as they were sent.
    return b"%09d the quick brown fox jumps over the lazy dog\n" % number


class KeyStream:
    """The endless text sent as keys, with its running count and sum."""

    def __init__(self):
        self.pending = b""
        self.line_number = 0
        self.written = 0
        self.sum = 0
        self.tail = bytearray()  # the last bytes written, more than a pipe holds

    def take(self, size):
        while len(self.pending) < size:
            self.pending += stream_line(self.line_number)
            self.line_number += 1
        return self.pending[:size]

    def wrote(self, data):
        self.pending = self.pending[len(data):]
        self.written += len(data)
        self.sum += key_sum(data)
        self.tail += data
        if len(self.tail) > 1 << 18:
            del self.tail[: -(1 << 17)]


def key_sum(data):
    # A newline arrives as Enter (13).
    return sum(data) + data.count(b"\n") * (13 - 10)


def vm_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def run_once(args, frames, echo):
    """One run of vantor_run fed by the stream; returns its figures."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETFL, os.O_NONBLOCK)
    output = tempfile.NamedTemporaryFile(prefix="corvel_soak_", suffix=".out")
    report = tempfile.NamedTemporaryFile(prefix="corvel_soak_", suffix=".report")
    environment = dict(os.environ)
    environment["LD_PRELOAD"] = args.probe
    environment["CORVEL_SOAK_REPORT"] = report.name
    command = [args.run, "--frames", str(frames), "--regs", "--screen", args.program]
    if not echo:
        command.insert(1, "--quiet")
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=read_end, stdout=output, env=environment)
    # This end stays open here, so what the child never read can be counted
    # afterwards.
    stream = KeyStream()
    # A steady rate with no catching up after a stall, so that this script
    # never sends a burst; a stall of vantor_run still leaves a backlog.
    credit = 0.0
    last = start
    samples = []
    next_sample = start
    status = None
    while status is None:
        now = time.monotonic()
        credit = min(credit + (now - last) * args.rate, args.rate / 100)
        last = now
        if credit >= 1:
            data = stream.take(int(credit))
            try:
                written = os.write(write_end, data)
                stream.wrote(data[:written])
                credit -= written
            except BlockingIOError:
                pass
        if now >= next_sample and now - start >= args.sample_period:
            rss = vm_rss_kib(child.pid)
            if rss is not None:
                samples.append((now - start, rss))
            next_sample = now + args.sample_period
        pid, wait_status, _ = os.wait4(child.pid, os.WNOHANG)
        if pid:
            status = os.waitstatus_to_exitcode(wait_status)
            child.returncode = status
        else:
            time.sleep(0.001)
    elapsed = time.monotonic() - start
    os.close(write_end)
    left = b""
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        left += chunk
    os.close(read_end)

    with open(output.name, "rb") as f:
        output_bytes = f.read()
    with open(report.name) as f:
        figures = {name: int(value) for name, value in (line.split() for line in f if line.strip())}
    if any(name not in figures for name in ("total", "VmRSS", "VmHWM", "RssAnon", "RssFile")):
        sys.exit("no report from the probe library: %r" % figures)
    return {
        "frames": frames,
        "echo": echo,
        "status": status,
        "elapsed": elapsed,
        "end_rss_kib": figures["VmRSS"],
        "peak_rss_kib": figures["VmHWM"],
        "anon_rss_kib": figures["RssAnon"],
        "file_rss_kib": figures["RssFile"],
        "samples": samples,
        "allocations": figures["total"],
        "allocation_detail": {name: figures[name]
                              for name in ("malloc", "calloc", "realloc", "memalign")},
        "sent": stream.written,
        "taken": stream.written - len(left),
        "taken_sum": stream.sum - key_sum(left),
        "taken_tail": bytes(stream.tail[: len(stream.tail) - len(left)]),
        "output": output_bytes,
    }


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, condition, description):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL: " + description)


def check_run(checks, run, name):
    checks.expect(run["status"] == 0, "%s: exit code %s" % (name, run["status"]))
    text = run["output"].decode("latin-1")
    registers = re.search(r"^PC=.*$", text, re.M)
    checks.expect(registers is not None, "%s: no register line" % name)
    if registers is None:
        return
    fields = dict(f.split("=", 1) for f in registers.group(0).split() if "=" in f)
    instructions = run["frames"] * INSTRUCTIONS_PER_FRAME
    checks.expect(fields.get("instructions") == str(instructions) and fields.get("HALT") == "0",
                  "%s: ran %s instructions, halted %s; wanted %d, never halted"
                  % (name, fields.get("instructions"), fields.get("HALT"), instructions))
    # Every byte that left the pipe was taken by the program: the key queue
    # is empty at the end.
    keys, key_total = int(fields["IY"], 16), int(fields["IX"], 16)
    checks.expect(keys == run["taken"] % 65536 and key_total == run["taken_sum"] % 65536,
                  "%s: program took %d keys summing %d (mod 65536); %d keys summing %d arrived"
                  % (name, keys, key_total, run["taken"] % 65536, run["taken_sum"] % 65536))
    checks.expect(run["taken"] > 0, "%s: no key arrived" % name)
    # The screen report: the 25 rows after the register line's preceding
    # output; the last rows sent fill the terminal.
    screen = text[: registers.start()].split("\n")[-TERMINAL_ROWS - 1: -1]
    # (The report trims the rows' trailing spaces.)
    expected = [row.rstrip(" ") for row in
                run["taken_tail"].decode("latin-1").split("\n")[-TERMINAL_ROWS:]]
    # (A short run on a slow machine may take fewer lines than fill it.)
    if run["taken"] >= len(stream_line(0)) * TERMINAL_ROWS:
        checks.expect(screen == expected, "%s: screen ends %r, the stream %r"
                      % (name, screen[-3:], expected[-3:]))
    if run["echo"]:
        # The copy on standard output ends with the same text, Enter as CR LF.
        # Before the register line: the copy, a line end if the copy did not
        # end with one, and the 25 screen lines.
        lines = text[: registers.start()].split("\n")
        copied = "\n".join(lines[: -TERMINAL_ROWS - 1]).replace("\r\n", "\n")
        taken = run["taken_tail"].decode("latin-1")
        copied = copied[:-1] if copied.endswith("\r") else copied
        taken = taken[:-1] if taken.endswith("\n") else taken
        checks.expect(copied.endswith(taken[-2000:]),
                      "%s: standard output ends %r, the stream %r" % (name, copied[-80:], taken[-80:]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--run", required=True, help="the vantor_run program")
    parser.add_argument("--source", required=True, help="soak.asm, assembled here with pasmo")
    parser.add_argument("--probe", required=True, help="the soak_probe library")
    parser.add_argument("--instructions", type=int, default=10**9)
    parser.add_argument("--rate", type=int, default=128 * 1024, help="key bytes a second")
    parser.add_argument("--rss-margin-kib", type=int, default=64)
    parser.add_argument("--allocation-noise", type=int, default=8)
    parser.add_argument("--sample-period", type=float, default=0.5)
    parser.add_argument("--quiet-only", action="store_true",
                        help="only the --quiet pair of runs")
    args = parser.parse_args()

    work = tempfile.TemporaryDirectory(prefix="corvel_soak_")
    args.program = os.path.join(work.name, "soak.bin")
    try:
        subprocess.run(["pasmo", args.source, args.program], check=True, stdout=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError) as error:
        print("FAIL: pasmo (Debian package pasmo) could not assemble %s: %s" % (args.source, error))
        return 1

    short_frames = SHORT_RUN_INSTRUCTIONS // INSTRUCTIONS_PER_FRAME
    long_frames = max(short_frames, -(-args.instructions // INSTRUCTIONS_PER_FRAME))
    checks = Checks()
    for echo in (False,) if args.quiet_only else (False, True):
        mode = "terminal copied to standard output" if echo else "--quiet"
        short = run_once(args, short_frames, echo)
        long = run_once(args, long_frames, echo)
        print("%s:" % mode)
        for run in (short, long):
            rss = [kib for _, kib in run["samples"]]
            print("  %11d instructions: %6.1f s, RSS at the end %d KiB (anonymous %d, files %d), "
                  "peak %d KiB, VmRSS while running %s, %d allocation calls (%s), "
                  "%d keys sent, %d taken"
                  % (run["frames"] * INSTRUCTIONS_PER_FRAME, run["elapsed"], run["end_rss_kib"],
                     run["anon_rss_kib"], run["file_rss_kib"], run["peak_rss_kib"],
                     "%d..%d KiB in %d samples" % (min(rss), max(rss), len(rss)) if rss else "-",
                     run["allocations"],
                     " ".join("%s=%d" % kv for kv in run["allocation_detail"].items()),
                     run["sent"], run["taken"]))
        check_run(checks, short, "%s, short run" % mode)
        check_run(checks, long, "%s, long run" % mode)
        end_growth = long["end_rss_kib"] - short["end_rss_kib"]
        anon_growth = long["anon_rss_kib"] - short["anon_rss_kib"]
        peak_growth = long["peak_rss_kib"] - short["peak_rss_kib"]
        print("  long run minus short run: RSS at the end %+d KiB (anonymous %+d), peak %+d KiB "
              "(margin %d KiB); allocation calls %+d (noise %d)"
              % (end_growth, anon_growth, peak_growth, args.rss_margin_kib,
                 long["allocations"] - short["allocations"], args.allocation_noise))
        checks.expect(abs(end_growth) <= args.rss_margin_kib,
                      "%s: RSS %d KiB at the end of %d instructions, %d KiB at the end of 10^6"
                      % (mode, long["end_rss_kib"], long_frames * INSTRUCTIONS_PER_FRAME,
                         short["end_rss_kib"]))
        checks.expect(abs(anon_growth) <= args.rss_margin_kib,
                      "%s: anonymous RSS %d KiB at the end of the long run, %d KiB of the short"
                      % (mode, long["anon_rss_kib"], short["anon_rss_kib"]))
        checks.expect(abs(peak_growth) <= args.rss_margin_kib,
                      "%s: peak RSS %d KiB in %d instructions, %d KiB in 10^6"
                      % (mode, long["peak_rss_kib"], long_frames * INSTRUCTIONS_PER_FRAME,
                         short["peak_rss_kib"]))
        sampled = [kib for _, kib in long["samples"]]
        if sampled:
            checks.expect(max(sampled) <= short["end_rss_kib"] + args.rss_margin_kib,
                          "%s: VmRSS reached %d KiB during the long run" % (mode, max(sampled)))
        checks.expect(abs(long["allocations"] - short["allocations"]) <= args.allocation_noise,
                      "%s: %d allocation calls in the long run, %d in the short one"
                      % (mode, long["allocations"], short["allocations"]))
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
