#!/usr/bin/env bash
# Coverage-guided fuzzing of a program's input handling with libFuzzer.
#   fuzz/run.sh DRIVER|grayconv|all [SECONDS] [JOBS]
# DRIVER is one of the fuzz drivers (fuzz/CMakeLists.txt): wavheader,
# grayconv, grayconv-tiny or kernels; grayconv runs the three of grayconv
# (the kernels' among them) in turn, all every driver, SECONDS each (default
# 60). The drivers are built by the CMake preset fuzz (clang, libFuzzer,
# AddressSanitizer and UBSan, with the programs' own flags) into
# build/fuzz/. Each fuzzes from the seeds in fuzz/seeds/PROGRAM; new inputs
# are kept in build/fuzz/corpus-PROGRAM, shared by the drivers of one
# program, crashes in build/fuzz/crashes-PROGRAM.
# Needs Debian's clang and libclang-rt-14-dev.
set -euo pipefail
which=${1:?usage: fuzz/run.sh DRIVER|grayconv|all [SECONDS] [JOBS]}
seconds=${2:-60}
jobs=${3:-1}

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
log=$root/build/fuzz-build.log
mkdir -p "$root/build"
cmake --build --preset fuzz > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
out=$root/build/fuzz

mapfile -t drivers < <(cd "$out/fuzz" && ls fuzz-* | sed 's/^fuzz-//' | sort)
case $which in
all) chosen=("${drivers[@]}") ;;
grayconv) chosen=(grayconv grayconv-tiny kernels) ;;
*)
    if ! printf '%s\n' "${drivers[@]}" | grep -qx -- "$which"; then
        echo "unknown driver: $which; there are: ${drivers[*]}" >&2
        exit 2
    fi
    chosen=("$which")
    ;;
esac

status=0
for driver in "${chosen[@]}"; do
    program=${driver%%-*}
    [ "$program" = kernels ] && program=grayconv  # the kernels read grayconv's inputs
    mkdir -p "$out/corpus-$program" "$out/crashes-$program"
    args=(-max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix="$out/crashes-$program/$driver-")
    if [ "$jobs" -gt 1 ]; then args+=(-fork="$jobs"); fi
    echo "== $driver, $seconds s"
    # The driver runs the program in a scratch folder of its own: the
    # folders it reads must be named from the root.
    code=0
    "$out/fuzz/fuzz-$driver" "${args[@]}" "$out/corpus-$program" "$root/fuzz/seeds/$program" || code=$?
    if [ "$code" -ne 0 ]; then
        echo "== $driver stopped with status $code" >&2
        status=1
    fi
done
exit "$status"
