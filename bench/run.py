#!/usr/bin/env python3
"""Times grayconv against reference commands measured in the same run.

    bench/run.py [--grayconv PATH] [--before PATH] [--rounds N] [--folder DIR] [--keep]

Makes four reproducible P3 images (100 x 100, 2000 x 2000, 4000 x 4000 and
10000 x 10000, random samples 0-255, fixed seeds) in a folder on tmpfs
(/dev/shm, where there is one), then, alternating round by round, times
grayconv on the 2000 x 2000 image, on all the cores it may use, on two and on
one (taskset), against `LC_ALL=C wc -w` and `cat FILE > /dev/null` on the
same file; the same image through a pipe (`cat FILE | grayconv`, the name
/dev/stdin) against the pipe alone (`cat FILE | cat > /dev/null`); the
10000 x 10000 image against `cat FILE > /dev/null`; and the small image
against `cat FILE > /dev/null`. Prints the median of each ratio, the peak
resident memory of grayconv on every image, the cores, the machine and its
load. Ratios, not seconds: the machines are shared and noisy. With --before,
a second build (the one before a change) is measured in the same rounds, so
that both columns come from one run.

The commands run in a scratch folder of their own inside the folder, so that
what they write (output.ppm, a copy of the small image) never meets a file
already there; it is removed at the end. Each image is converted in a
subfolder of its own, so that a run replaces the graymap of a run like it:
replacing the 10000 x 10000 graymap (368 MB) frees it, which on tmpfs takes
longer than converting the small image twenty times. Before each run on the
10000 x 10000 image its earlier graymap is removed, untimed, for the same
reason. Images already in the folder (kept
by an earlier --keep) are used as they are and left there; the images this
run made are removed at the end unless --keep is given, and so is the folder
if this run made it.
"""

import argparse
import os
import platform
import random
import shlex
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


def make_huge_image(path, side, seed):
    # Rows drawn from a pool of random rows: as random to the converter as
    # rows of their own, and made in seconds rather than minutes.
    rng = random.Random(seed)
    pool = []
    for _ in range(64):
        row = list(map(str, rng.randbytes(side * 3)))
        pool.append("".join(" ".join(row[i:i + 15]) + "\n" for i in range(0, len(row), 15)))
    with open(path, "w") as out:
        out.write(f"P3\n{side} {side}\n255\n")
        for _ in range(side):
            out.write(pool[rng.randrange(len(pool))])


def timed(argv, folder, stdin_path=None, env=None, times=1, stdout_path=None):
    """Runs argv `times` times in a row; returns the seconds taken in all.
    A string is a shell command line."""
    start = time.perf_counter()
    for _ in range(times):
        with open(stdin_path or os.devnull, "rb") as stdin, \
                open(stdout_path or os.devnull, "wb") as stdout:
            subprocess.run(argv, cwd=folder, stdin=stdin, stdout=stdout, env=env,
                           check=True, shell=isinstance(argv, str))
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
    parser.add_argument("--before", metavar="PATH",
                        help="another grayconv, measured in the same rounds")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--folder", default=str(default_folder()))
    parser.add_argument("--keep", action="store_true",
                        help="keep the images for the next run")
    args = parser.parse_args()

    folder = Path(args.folder)
    made_folder = not folder.exists()
    folder.mkdir(parents=True, exist_ok=True)
    large, huge, small = folder / "large.ppm", folder / "huge.ppm", folder / "small.ppm"
    giant = folder / "giant.ppm"
    made, finished = [], False
    try:
        for image, width, seed in ((large, 2000, 1), (huge, 4000, 3), (small, 100, 2),
                                   (giant, 10000, 4)):
            if not image.exists():
                made.append(image)  # removed even if making it is cut short
                if width > 4000:
                    make_huge_image(image, width, seed)
                else:
                    make_image(image, width, width, seed)
        with tempfile.TemporaryDirectory(prefix="run.", dir=folder) as work:
            measure(args, folder, Path(work), large, huge, small, giant)
        finished = True
    finally:
        # A run cut short removes its images even with --keep: one may be
        # only half written.
        if not (args.keep and finished):
            for image in made:
                image.unlink(missing_ok=True)
            if made_folder and not any(folder.iterdir()):
                folder.rmdir()


def measure(args, folder, work, large, huge, small, giant):
    """Runs the rounds in work, where the commands write, and prints the table."""
    # A subfolder for each image, which its runs write in; the names and
    # paths given are relative to it.
    sub = {image: work / image.stem for image in (large, huge, small, giant)}
    for image, folder_of in sub.items():
        folder_of.mkdir()
        (work / (image.stem + ".name")).write_text(os.path.join("..", "..", image.name) + "\n")
    large_in, small_in = os.path.join("..", "..", large.name), os.path.join("..", "..", small.name)
    giant_in = os.path.join("..", "..", giant.name)
    at_large, at_small, at_giant = sub[large], sub[small], sub[giant]
    load_before = os.getloadavg()

    # The program measured, and with --before another build of it, each
    # measured in every round against the same reference commands.
    programs = [("now", args.grayconv)]
    if args.before:
        programs.insert(0, ("before", args.before))
    cores = sorted(os.sched_getaffinity(0))
    wc_env = dict(os.environ, LC_ALL="C")
    # A small image takes about as long as starting a process, so each round
    # times a batch of runs to rise above the clock's and the spawn's jitter.
    batch = 20
    keys = ("all/wc", "one/wc", "all/cat", "one/cat", "two/one", "pipe/pipe", "giant/cat",
            "small/cat", "small/copy")
    ratios = {name: {key: [] for key in keys} for name, _ in programs}
    for _ in range(args.rounds):
        w = timed(["wc", "-w", large_in], at_large, env=wc_env)
        c = timed(["cat", large_in], at_large)
        pipe_alone = timed(f"cat {large_in} | cat", at_large)
        giant_cat = timed(["cat", giant_in], at_giant)
        small_cat = timed(["cat", small_in], at_small, times=batch)
        # The same cat writing its copy into the folder: what merely creating
        # and writing a file costs on this file system.
        small_copy = timed(["cat", small_in], at_small, times=batch,
                           stdout_path=at_small / "small.copy")
        for name, path in programs:
            grayconv = [str(Path(path).resolve())]
            one_core = ["taskset", "-c", str(cores[0])] + grayconv
            two_cores = ["taskset", "-c", ",".join(map(str, cores[:2]))] + grayconv
            piped = f"{{ echo /dev/stdin; cat {large_in}; }} | {shlex.quote(grayconv[0])}"
            r = ratios[name]
            g = timed(grayconv, at_large, work / "large.name")
            g1 = timed(one_core, at_large, work / "large.name")
            g2 = timed(two_cores, at_large, work / "large.name")
            r["all/wc"].append((g, w))
            r["one/wc"].append((g1, w))
            r["all/cat"].append((g, c))
            r["one/cat"].append((g1, c))
            r["two/one"].append((g2, g1))
            r["pipe/pipe"].append((timed(piped, at_large), pipe_alone))
            (at_giant / "output.ppm").unlink(missing_ok=True)
            r["giant/cat"].append((timed(grayconv, at_giant, work / "giant.name"), giant_cat))
            g = timed(grayconv, at_small, work / "small.name", times=batch)
            r["small/cat"].append((g, small_cat))
            r["small/copy"].append((g, small_copy))
    peaks = {name: {image.stem: peak_memory([str(Path(path).resolve())], sub[image],
                                            work / (image.stem + ".name"))
                    for image in (large, huge, small, giant)}
             for name, path in programs}
    load_after = os.getloadavg()

    mib = 1024 * 1024
    print(f"machine: {cpu_name()}, {os.cpu_count()} cores, {platform.system()} "
          f"{platform.release()}; grayconv uses {len(os.sched_getaffinity(0))} "
          f"(its CPU affinity), one and two with taskset")
    print(f"rounds: {args.rounds}; images {large.stat().st_size / mib:.1f} MiB, "
          f"{huge.stat().st_size / mib:.1f} MiB, {giant.stat().st_size / mib:.0f} MiB and "
          f"{small.stat().st_size / 1024:.0f} KiB; folder {folder} ({file_system(folder)})")
    print(f"load average (1 min): {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    for name, path in programs:
        print(f"{name}: {path}")
    print("| measure | " + " | ".join(name for name, _ in programs) + " |")
    print("|---|" + "---|" * len(programs))
    rows = [
        ("all/wc", "grayconv, all cores / `LC_ALL=C wc -w`, 2000 x 2000"),
        ("one/wc", "grayconv, one core / `LC_ALL=C wc -w`, 2000 x 2000"),
        ("all/cat", "grayconv, all cores / `cat FILE > /dev/null`, 2000 x 2000"),
        ("one/cat", "grayconv, one core / `cat FILE > /dev/null`, 2000 x 2000"),
        ("two/one", "grayconv, two cores / grayconv, one core, 2000 x 2000"),
        ("pipe/pipe", "`cat FILE | grayconv` / `cat FILE | cat > /dev/null`, 2000 x 2000"),
        ("giant/cat", "grayconv, all cores / `cat FILE > /dev/null`, 10000 x 10000"),
        ("small/cat", "grayconv / `cat FILE > /dev/null`, 100 x 100"),
        ("small/copy", "grayconv / `cat FILE > COPY` in the same folder, 100 x 100"),
    ]
    for key, label in rows:
        print(f"| {label} | " +
              " | ".join(f"{median_ratio(ratios[name][key]):.2f}" for name, _ in programs) + " |")
    for stem, side in (("large", 2000), ("huge", 4000), ("giant", 10000), ("small", 100)):
        print(f"| grayconv peak memory, {side} x {side} | " +
              " | ".join(peaks[name][stem] for name, _ in programs) + " |")


if __name__ == "__main__":
    main()
