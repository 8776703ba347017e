#!/usr/bin/env python3
"""Times grayconv against reference commands measured in the same run.

    bench/run.py [--grayconv PATH] [--rounds N] [--folder DIR]

Makes two reproducible P3 images (100 x 100 and 2000 x 2000, random samples
0-255, fixed seed), then, alternating round by round, times grayconv on the
large image against `LC_ALL=C wc -w` on the same file and grayconv on the
small image against `cat FILE > /dev/null`. Prints the median of each ratio,
the peak resident memory of grayconv on both images and the machine it ran
on. Ratios, not seconds: the machines are shared and noisy.
"""

import argparse
import os
import platform
import random
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def make_image(path, width, height, seed):
    if path.exists():
        return
    # Written a row at a time: this process forks the timed commands, and a
    # large heap here would show up in their peak memory before exec.
    rng = random.Random(seed)
    with open(path, "w") as out:
        out.write(f"P3\n{width} {height}\n255\n")
        for _ in range(height):
            row = list(map(str, rng.randbytes(width * 3)))
            for i in range(0, len(row), 15):
                out.write(" ".join(row[i:i + 15]) + "\n")


def timed(argv, folder, stdin_path=None, env=None, times=1, stdout_path=None):
    """Runs argv `times` times in a row; returns the seconds taken in all."""
    start = time.perf_counter()
    for _ in range(times):
        with open(stdin_path or os.devnull, "rb") as stdin, \
                open(stdout_path or os.devnull, "wb") as stdout:
            subprocess.run(argv, cwd=folder, stdin=stdin, stdout=stdout, env=env,
                           check=True)
    return time.perf_counter() - start


def peak_memory(argv, folder, stdin_path):
    """Peak resident memory of one run in MiB, measured by GNU time: a child
    of this Python process would inherit its peak from before the exec."""
    if not os.path.exists("/usr/bin/time"):
        return "n/a (GNU time not installed)"
    with tempfile.NamedTemporaryFile("r") as report, open(stdin_path, "rb") as stdin:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                       cwd=folder, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
        return f"{int(report.read().split()[-1]) / 1024:.1f} MiB"


def cpu_name():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def file_system(folder):
    """The type of the file system that holds folder, from /proc/mounts."""
    best, kind = "", "unknown file system"
    try:
        for line in Path("/proc/mounts").read_text().splitlines():
            fields = line.split()
            point = fields[1]
            if str(folder.resolve()).startswith(point) and len(point) > len(best):
                best, kind = point, fields[2]
    except OSError:
        pass
    return kind


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--grayconv", default=str(ROOT / "build/release/grayconv"))
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--folder", default=str(ROOT / "build/bench"))
    args = parser.parse_args()

    folder = Path(args.folder)
    folder.mkdir(parents=True, exist_ok=True)
    large, small = folder / "large.ppm", folder / "small.ppm"
    make_image(large, 2000, 2000, seed=1)
    make_image(small, 100, 100, seed=2)
    for image in (large, small):
        (folder / (image.stem + ".name")).write_text(image.name + "\n")

    grayconv = [str(Path(args.grayconv).resolve())]
    wc_env = dict(os.environ, LC_ALL="C")
    # A small image takes about as long as starting a process, so each round
    # times a batch of runs to rise above the clock's and the spawn's jitter.
    batch = 20
    large_ratios, small_ratios, written_ratios = [], [], []
    for _ in range(args.rounds):
        g = timed(grayconv, folder, folder / "large.name")
        w = timed(["wc", "-w", large.name], folder, env=wc_env)
        large_ratios.append(g / w)
        g = timed(grayconv, folder, folder / "small.name", times=batch)
        c = timed(["cat", small.name], folder, times=batch)
        small_ratios.append(g / c)
        # The same cat writing its copy into the folder: what merely creating
        # and writing a file costs on this file system.
        c = timed(["cat", small.name], folder, times=batch,
                  stdout_path=folder / "small.copy")
        written_ratios.append(g / c)
    large_peak = peak_memory(grayconv, folder, folder / "large.name")
    small_peak = peak_memory(grayconv, folder, folder / "small.name")

    mib = 1024 * 1024
    print(f"machine: {cpu_name()}, {os.cpu_count()} cores, {platform.system()} "
          f"{platform.release()}")
    print(f"rounds: {args.rounds}; images {large.stat().st_size / mib:.1f} MiB "
          f"and {small.stat().st_size / 1024:.0f} KiB; folder {folder} "
          f"({file_system(folder)})")
    print("| measure | median |")
    print("|---|---|")
    print(f"| grayconv / `LC_ALL=C wc -w`, 2000 x 2000 | "
          f"{statistics.median(large_ratios):.2f} |")
    print(f"| grayconv / `cat FILE > /dev/null`, 100 x 100 | "
          f"{statistics.median(small_ratios):.2f} |")
    print(f"| grayconv / `cat FILE > COPY` in the same folder, 100 x 100 | "
          f"{statistics.median(written_ratios):.2f} |")
    print(f"| grayconv peak memory, 2000 x 2000 | {large_peak} |")
    print(f"| grayconv peak memory, 100 x 100 | {small_peak} |")


if __name__ == "__main__":
    main()
