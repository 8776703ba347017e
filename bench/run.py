#!/usr/bin/env python3
"""Times grayconv against the floor of its own run and reference commands, in the same rounds.

    bench/run.py [--grayconv PATH] [--before PATH] [--rounds N] [--folder DIR]
                 [--keep] [--busy]

Makes reproducible P3 images (100 x 100 to 10000 x 10000) in a folder on
tmpfs, builds a skeleton of grayconv's run (bench/floor.cpp: only the I/O no
run can skip) into a scratch folder, and times, alternating round by round,
grayconv against the skeleton, `cat`, `wc -w` and itself on fewer cores.
Prints the median of each ratio and grayconv's peak memory. bench/README.md
says what each row measures and how.
"""

import argparse
import contextlib
import ctypes
import os
import platform
import random
import shlex
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FLOOR_SOURCE = ROOT / "bench/floor.cpp"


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


def earlier_output(folder, size):
    """Leaves in folder an output.ppm of size bytes for the next run to
    replace, as a run replaces the graymap of the run before. After a run
    of grayconv or of the skeleton it is there already; otherwise it is
    written here, untimed."""
    path = folder / "output.ppm"
    with contextlib.suppress(FileNotFoundError):
        if path.stat().st_size == size:
            return
    block = b"7" * (1 << 20)
    with open(path, "wb") as out:
        for at in range(0, size, len(block)):
            out.write(block[:min(len(block), size - at)])


def timed(argv, folder, stdin_path=None, env=None, times=1, stdout_path=None, replaces=None):
    """Runs argv `times` times in a row; returns the seconds taken in all.
    A string is a shell command line. With replaces, each run finds an
    output.ppm of that many bytes to replace, set up untimed."""
    taken = 0.0
    for _ in range(times):
        if replaces is not None:
            earlier_output(folder, replaces)
        with open(stdin_path or os.devnull, "rb") as stdin, \
                open(stdout_path or os.devnull, "wb") as stdout:
            start = time.perf_counter()
            subprocess.run(argv, cwd=folder, stdin=stdin, stdout=stdout, env=env,
                           check=True, shell=isinstance(argv, str))
            taken += time.perf_counter() - start
    return taken


def build_floor(folder):
    """Builds the skeleton of a run (bench/floor.cpp) into folder, as a C
    program is built: the C++ runtime is left out of the link, as it is left
    out of grayconv's, so that both start alike."""
    floor = folder / "floor"
    subprocess.run(["c++", "-std=c++17", "-O2", "-pthread", "-fno-exceptions",
                    "-Wl,--as-needed", str(FLOOR_SOURCE), "-o", str(floor)], check=True)
    return str(floor)


def executable_folder(folder, stack):
    """folder, or where its file system runs no programs (a tmpfs mounted
    noexec), a temporary folder elsewhere, removed when stack closes."""
    if os.statvfs(folder).f_flag & os.ST_NOEXEC:
        return Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="grayconv-floor.")))
    return folder


def pin_and_follow_parent(core, parent):
    """In a busy process before it runs: keeps it on its core, and has the
    kernel kill it when this script ends, however it ends (Linux)."""
    os.sched_setaffinity(0, {core})
    with contextlib.suppress(OSError, AttributeError):
        pr_set_pdeathsig = 1
        ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, int(signal.SIGKILL))
    if os.getppid() != parent:
        os._exit(1)  # the script ended before the kill was asked for


@contextlib.contextmanager
def busy(cores):
    """A busy loop of another process on each of cores, for as long as the
    with block lasts; they are killed as it is left, however it is left."""
    loops, parent = [], os.getpid()
    try:
        for core in cores:
            loops.append(subprocess.Popen(
                ["sh", "-c", "while :; do :; done"], stdin=subprocess.DEVNULL,
                preexec_fn=lambda core=core: pin_and_follow_parent(core, parent)))
        time.sleep(0.1)  # every loop started and spinning
        yield
    finally:
        for loop in loops:
            loop.kill()
        for loop in loops:
            loop.wait()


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
    parser.add_argument("--busy", action="store_true",
                        help="also time 2000 x 2000 on all cores with a busy loop of "
                             "another process on each of them")
    args = parser.parse_args()
    # A run ended by SIGTERM or SIGHUP tidies up as one cut short by Ctrl-C.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda sig, _: sys.exit(128 + sig))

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
        with contextlib.ExitStack() as stack:
            work = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix="run.", dir=folder)))
            floor = build_floor(executable_folder(work, stack))
            measure(args, folder, work, floor, large, huge, small, giant)
        finished = True
    finally:
        # A run cut short removes its images even with --keep: one may be
        # only half written.
        if not (args.keep and finished):
            for image in made:
                image.unlink(missing_ok=True)
            if made_folder and not any(folder.iterdir()):
                folder.rmdir()


def measure(args, folder, work, floor, large, huge, small, giant):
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
    one = ["taskset", "-c", str(cores[0])]
    two = ["taskset", "-c", ",".join(map(str, cores[:2]))]
    wc_env = dict(os.environ, LC_ALL="C")

    # One untimed run on each image the skeleton writes for: the size of
    # its graymap, which the skeleton writes as many bytes as, and the
    # earlier output.ppm that the first timed run replaces.
    size = {}
    for image in (large, small, giant):
        at = sub[image]
        timed([str(Path(args.grayconv).resolve())], at, work / (image.stem + ".name"))
        size[image] = (at / "output.ppm").stat().st_size
    large_out, small_out, giant_out = size[large], size[small], size[giant]
    skeleton = [floor, str(large_out)]
    skeleton_giant = [floor, str(giant_out)]
    skeleton_one = one + [floor, "--one-thread", str(large_out)]
    skeleton_piped = f"{{ echo /dev/stdin; cat {large_in}; }} | {shlex.quote(floor)} {large_out}"

    # A small image takes about as long as starting a process, so each round
    # times a batch of runs to rise above the clock's and the spawn's jitter.
    batch = 20
    keys = ["all/floor", "giant/floor", "one/floor", "pipe/floor"]
    if args.busy:
        keys.append("busy/floor")
    keys += ["all/wc", "one/wc", "all/cat", "one/cat", "two/one", "pipe/pipe", "giant/cat",
             "small/cat", "small/copy"]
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
        f = timed(skeleton, at_large, work / "large.name", replaces=large_out)
        f1 = timed(skeleton_one, at_large, work / "large.name", replaces=large_out)
        f_pipe = timed(skeleton_piped, at_large, replaces=large_out)
        f_giant = timed(skeleton_giant, at_giant, work / "giant.name", replaces=giant_out)
        for name, path in programs:
            grayconv = [str(Path(path).resolve())]
            piped = f"{{ echo /dev/stdin; cat {large_in}; }} | {shlex.quote(grayconv[0])}"
            r = ratios[name]
            g = timed(grayconv, at_large, work / "large.name", replaces=large_out)
            g1 = timed(one + grayconv, at_large, work / "large.name", replaces=large_out)
            g2 = timed(two + grayconv, at_large, work / "large.name", replaces=large_out)
            g_pipe = timed(piped, at_large, replaces=large_out)
            g_giant = timed(grayconv, at_giant, work / "giant.name", replaces=giant_out)
            r["all/floor"].append((g, f))
            r["one/floor"].append((g1, f1))
            r["pipe/floor"].append((g_pipe, f_pipe))
            r["giant/floor"].append((g_giant, f_giant))
            r["all/wc"].append((g, w))
            r["one/wc"].append((g1, w))
            r["all/cat"].append((g, c))
            r["one/cat"].append((g1, c))
            r["two/one"].append((g2, g1))
            r["pipe/pipe"].append((g_pipe, pipe_alone))
            r["giant/cat"].append((g_giant, giant_cat))
            g = timed(grayconv, at_small, work / "small.name", times=batch, replaces=small_out)
            r["small/cat"].append((g, small_cat))
            r["small/copy"].append((g, small_copy))
        if args.busy:
            # Only this row runs beside the busy loops; they are started and
            # ended within the round.
            with busy(cores):
                f = timed(skeleton, at_large, work / "large.name", replaces=large_out)
                for name, path in programs:
                    g = timed([str(Path(path).resolve())], at_large, work / "large.name",
                              replaces=large_out)
                    ratios[name]["busy/floor"].append((g, f))
    peaks = {name: {image.stem: peak_memory([str(Path(path).resolve())], sub[image],
                                            work / (image.stem + ".name"))
                    for image in (large, huge, small, giant)}
             for name, path in programs}
    load_after = os.getloadavg()

    mib = 1024 * 1024
    print(f"machine: {cpu_name()}, {os.cpu_count()} cores, {platform.system()} "
          f"{platform.release()}; grayconv uses {len(cores)} "
          f"(its CPU affinity), one and two with taskset")
    print(f"rounds: {args.rounds}; images {large.stat().st_size / mib:.1f} MiB, "
          f"{huge.stat().st_size / mib:.1f} MiB, {giant.stat().st_size / mib:.0f} MiB and "
          f"{small.stat().st_size / 1024:.0f} KiB; folder {folder} ({file_system(folder)})")
    print(f"skeleton: {FLOOR_SOURCE.relative_to(ROOT)}, writing {large_out / mib:.1f} MiB "
          f"and {giant_out / mib:.0f} MiB; each timed run replaces an output.ppm of its size"
          + (f"; busy: a loop on each of the {len(cores)} cores" if args.busy else ""))
    print(f"load average (1 min): {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    for name, path in programs:
        print(f"{name}: {path}")
    print("| measure | " + " | ".join(name for name, _ in programs) + " |")
    print("|---|" + "---|" * len(programs))
    rows = [
        ("all/floor", "grayconv, all cores / skeleton, 2000 x 2000"),
        ("giant/floor", "grayconv, all cores / skeleton, 10000 x 10000"),
        ("one/floor", "grayconv, one core / skeleton, one thread, 2000 x 2000"),
        ("pipe/floor", "`cat FILE | grayconv` / `cat FILE | skeleton`, 2000 x 2000"),
        ("busy/floor", "grayconv, all cores / skeleton, busy loop on every core, 2000 x 2000"),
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
        if key in keys:
            print(f"| {label} | " + " | ".join(f"{median_ratio(ratios[name][key]):.2f}"
                                              for name, _ in programs) + " |")
    for stem, side in (("large", 2000), ("huge", 4000), ("giant", 10000), ("small", 100)):
        print(f"| grayconv peak memory, {side} x {side} | " +
              " | ".join(peaks[name][stem] for name, _ in programs) + " |")


if __name__ == "__main__":
    main()
