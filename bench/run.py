#!/usr/bin/env python3
"""Times grayconv against reference commands measured in the same run.

    bench/run.py [--grayconv PATH] [--rounds N] [--folder DIR] [--keep]

Makes three reproducible P3 images (100 x 100, 2000 x 2000 and 4000 x 4000,
random samples 0-255, fixed seeds) in a folder on tmpfs (/dev/shm, where
there is one), then, alternating round by round, times grayconv on the
2000 x 2000 image, on all the cores it may use and on one (taskset), against
`LC_ALL=C wc -w` and `cat FILE > /dev/null` on the same file, and grayconv on
the small image against `cat FILE > /dev/null`. Prints the median of each
ratio, the peak resident memory of grayconv on every image, the cores and
the machine. Ratios, not seconds: the machines are shared and noisy.

The commands run in a scratch folder of their own inside the folder, so that
what they write (output.ppm, a copy of the small image) never meets a file
already there; it is removed at the end. Images already in the folder (kept
by an earlier --keep) are used as they are and left there; the images this
run made are removed at the end unless --keep is given, and so is the folder
if this run made it.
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


def default_folder():
    """A folder on tmpfs where there is one, so that the disk does not show."""
    shm = Path("/dev/shm")
    if shm.is_dir() and os.access(shm, os.W_OK):
        return shm / "grayconv-bench"
    return ROOT / "build/bench"


def median_ratio(pairs):
    return statistics.median(a / b for a, b in pairs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--grayconv", default=str(ROOT / "build/release/grayconv"))
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--folder", default=str(default_folder()))
    parser.add_argument("--keep", action="store_true",
                        help="keep the images for the next run")
    args = parser.parse_args()

    folder = Path(args.folder)
    made_folder = not folder.exists()
    folder.mkdir(parents=True, exist_ok=True)
    large, huge, small = folder / "large.ppm", folder / "huge.ppm", folder / "small.ppm"
    made, finished = [], False
    try:
        for image, width, seed in ((large, 2000, 1), (huge, 4000, 3), (small, 100, 2)):
            if not image.exists():
                made.append(image)  # removed even if making it is cut short
                make_image(image, width, width, seed)
        with tempfile.TemporaryDirectory(prefix="run.", dir=folder) as work:
            measure(args, folder, Path(work), large, huge, small)
        finished = True
    finally:
        # A run cut short removes its images even with --keep: one may be
        # only half written.
        if not (args.keep and finished):
            for image in made:
                image.unlink(missing_ok=True)
            if made_folder and not any(folder.iterdir()):
                folder.rmdir()


def measure(args, folder, work, large, huge, small):
    """Runs the rounds in work, where the commands write, and prints the table."""
    for image in (large, huge, small):
        (work / (image.stem + ".name")).write_text(os.path.join("..", image.name) + "\n")
    large_in, small_in = os.path.join("..", large.name), os.path.join("..", small.name)

    grayconv = [str(Path(args.grayconv).resolve())]
    one_core = ["taskset", "-c", str(min(os.sched_getaffinity(0)))] + grayconv
    wc_env = dict(os.environ, LC_ALL="C")
    # A small image takes about as long as starting a process, so each round
    # times a batch of runs to rise above the clock's and the spawn's jitter.
    batch = 20
    ratios = {key: [] for key in ("all/wc", "one/wc", "all/cat", "one/cat",
                                  "small/cat", "small/copy")}
    for _ in range(args.rounds):
        g = timed(grayconv, work, work / "large.name")
        g1 = timed(one_core, work, work / "large.name")
        w = timed(["wc", "-w", large_in], work, env=wc_env)
        c = timed(["cat", large_in], work)
        ratios["all/wc"].append((g, w))
        ratios["one/wc"].append((g1, w))
        ratios["all/cat"].append((g, c))
        ratios["one/cat"].append((g1, c))
        g = timed(grayconv, work, work / "small.name", times=batch)
        c = timed(["cat", small_in], work, times=batch)
        ratios["small/cat"].append((g, c))
        # The same cat writing its copy into the folder: what merely creating
        # and writing a file costs on this file system.
        c = timed(["cat", small_in], work, times=batch,
                  stdout_path=work / "small.copy")
        ratios["small/copy"].append((g, c))
    peaks = {image.stem: peak_memory(grayconv, work, work / (image.stem + ".name"))
             for image in (large, huge, small)}

    mib = 1024 * 1024
    print(f"machine: {cpu_name()}, {os.cpu_count()} cores, {platform.system()} "
          f"{platform.release()}; grayconv uses {len(os.sched_getaffinity(0))} "
          f"(its CPU affinity), one with taskset")
    print(f"rounds: {args.rounds}; images {large.stat().st_size / mib:.1f} MiB, "
          f"{huge.stat().st_size / mib:.1f} MiB and {small.stat().st_size / 1024:.0f} KiB; "
          f"folder {folder} ({file_system(folder)})")
    print("| measure | median |")
    print("|---|---|")
    rows = [
        ("all/wc", "grayconv, all cores / `LC_ALL=C wc -w`, 2000 x 2000"),
        ("one/wc", "grayconv, one core / `LC_ALL=C wc -w`, 2000 x 2000"),
        ("all/cat", "grayconv, all cores / `cat FILE > /dev/null`, 2000 x 2000"),
        ("one/cat", "grayconv, one core / `cat FILE > /dev/null`, 2000 x 2000"),
        ("small/cat", "grayconv / `cat FILE > /dev/null`, 100 x 100"),
        ("small/copy", "grayconv / `cat FILE > COPY` in the same folder, 100 x 100"),
    ]
    for key, label in rows:
        print(f"| {label} | {median_ratio(ratios[key]):.2f} |")
    print(f"| grayconv peak memory, 2000 x 2000 | {peaks['large']} |")
    print(f"| grayconv peak memory, 4000 x 4000 | {peaks['huge']} |")
    print(f"| grayconv peak memory, 100 x 100 | {peaks['small']} |")


if __name__ == "__main__":
    main()
