#!/usr/bin/env python3
"""The speed guard: host instructions per emulated instruction of the whole
vantor_run, counted by callgrind (exact and repeatable, whatever else the
machine is doing). Each workload runs twice, for 1 frame and for FRAMES
frames; the difference, divided by the instructions of the extra frames,
leaves start-up and exit out. Fails when a count exceeds its limit.

It also reads the processor's batch run (Z80Cpu::run) with objdump: the
hot state (PC, the fetched-byte count, the cycles) must live in registers,
so no instruction of run() may address the stack.

The limits hold for the compiler they were measured with; with another one
the guard says so and is skipped (exit 77)."""

import argparse
import os
import re
import subprocess
import sys
import tempfile

# Measured with Debian 12's GCC 12.2, Release build; the limit is 3% above.
MEASURED_WITH = "GNU 12.2.0"
MEASURED = {"counting_loop": 24.32, "memory_alu_mix": 41.68}
TOLERANCE = 1.03
INSTRUCTIONS_PER_FRAME = 25000
SKIP = 77


def host_instructions(vantor_run, image, frames, directory):
    out = os.path.join(directory, "callgrind.out")
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out,
         vantor_run, "--quiet", "--frames", str(frames), image],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    match = re.search(r"Collected : (\d+)", result.stderr)
    if result.returncode != 0 or not match:
        sys.exit("callgrind_guard: valgrind on %s failed (exit %d):\n%s"
                 % (os.path.basename(image), result.returncode, result.stderr[-2000:]))
    return int(match.group(1))


RUN_SYMBOL = "_ZN6corvel6Z80Cpu3runEi"


def stack_references_in_run(vantor_run):
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", vantor_run],
                             check=True, capture_output=True, text=True).stdout
    # Under link-time optimisation run() may be a clone (run.constprop.0).
    body = re.search(r"^[0-9a-f]+ <%s(?:\.[\w.]+)?>:\n(.*?)\n\n" % RUN_SYMBOL, listing, re.S | re.M)
    if not body:
        sys.exit("callgrind_guard: no %s in %s" % (RUN_SYMBOL, vantor_run))
    return [line.strip() for line in body.group(1).splitlines() if "(%rsp)" in line]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--run", required=True, help="vantor_run")
    parser.add_argument("--images-from", required=True, help="z80ex_run, which writes the workloads")
    parser.add_argument("--compiler", required=True, help="the build's compiler id and version")
    parser.add_argument("--frames", type=int, default=200)
    args = parser.parse_args()

    if args.compiler != MEASURED_WITH:
        print("callgrind_guard: limits measured with %s, this build uses %s: skipped"
              % (MEASURED_WITH, args.compiler))
        return SKIP

    failed = False
    spills = stack_references_in_run(args.run)
    print("Z80Cpu::run: %d instructions address the stack%s"
          % (len(spills), "" if not spills else ":\n  " + "\n  ".join(spills[:20])))
    failed |= bool(spills)
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([args.images_from, "--write-images", directory], check=True)
        for name, measured in MEASURED.items():
            image = os.path.join(directory, name + ".bin")
            start = host_instructions(args.run, image, 1, directory)
            whole = host_instructions(args.run, image, args.frames, directory)
            per_instruction = (whole - start) / ((args.frames - 1) * INSTRUCTIONS_PER_FRAME)
            limit = measured * TOLERANCE
            verdict = "ok" if per_instruction <= limit else "TOO SLOW"
            print("%-16s %6.2f host instructions per emulated one (measured %.2f, limit %.2f): %s"
                  % (name, per_instruction, measured, limit, verdict))
            failed |= per_instruction > limit
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
