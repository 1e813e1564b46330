#!/usr/bin/env python3
"""The whole-program benchmark: vantor_run --quiet --frames N on each of the
benchmark's workloads (written as images by z80ex_run), beside z80ex_run
running the same images for the same number of instructions. Repetitions
are interleaved so that a busy machine slows both alike; the host CPU time
(user + system) of each run is measured, and the medians give the ratio
z80ex time / our time (above 1: ours is faster)."""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile


def cpu_seconds(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--run", required=True, help="vantor_run")
    parser.add_argument("--reference", required=True, help="z80ex_run")
    parser.add_argument("--frames", type=int, default=2000, help="frames of 25000 instructions per run")
    parser.add_argument("--repetitions", type=int, default=11)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([args.reference, "--write-images", directory], check=True)
        images = sorted(name[:-4] for name in os.listdir(directory) if name.endswith(".bin"))
        times = {(image, who): [] for image in images for who in ("ours", "z80ex")}
        frames = str(args.frames)
        for _ in range(args.repetitions):
            for image in images:
                path = os.path.join(directory, image + ".bin")
                times[(image, "ours")].append(cpu_seconds([args.run, "--quiet", "--frames", frames, path]))
                times[(image, "z80ex")].append(cpu_seconds([args.reference, path, frames]))

    instructions = args.frames * 25000
    print("\nWhole program, %d instructions per run, medians of %d interleaved runs (host CPU time):"
          % (instructions, args.repetitions))
    for image in images:
        ours = statistics.median(times[(image, "ours")])
        reference = statistics.median(times[(image, "z80ex")])
        print("  %-16s vantor_run %6.3f s (%6.1f M/s)  z80ex %6.3f s (%6.1f M/s)  ratio %.2f"
              % (image, ours, instructions / ours / 1e6, reference, instructions / reference / 1e6,
                 reference / ours))
    return 0


if __name__ == "__main__":
    sys.exit(main())
