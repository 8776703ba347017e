#!/usr/bin/env bash
# Coverage-guided fuzzing of one program's input handling with libFuzzer.
#   fuzz/run.sh grayconv|wavheader [SECONDS] [JOBS]
# Builds the program with clang, AddressSanitizer and UBSan into build/fuzz/
# (fuzz/build.sh: its unchanged sources, grayconv as its tiny-window
# variant), then fuzzes from the seeds in fuzz/seeds/PROGRAM.
# New inputs are kept in build/fuzz/corpus-PROGRAM, crashes in
# build/fuzz/crashes-PROGRAM. Needs Debian's clang and libclang-rt-14-dev.
set -euo pipefail
program=${1:?usage: fuzz/run.sh grayconv|wavheader [SECONDS] [JOBS]}
seconds=${2:-60}
jobs=${3:-1}
case $program in grayconv|wavheader) ;; *) echo "unknown program: $program" >&2; exit 2 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz
mkdir -p "$out/corpus-$program" "$out/crashes-$program"
"$root/fuzz/build.sh" "$program" "$out/$program-fuzz" -g -O1 -ffp-contract=off \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all

args=(-max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048
      -print_final_stats=1 -artifact_prefix="$out/crashes-$program/")
if [ "$jobs" -gt 1 ]; then args+=(-fork="$jobs"); fi
exec "$out/$program-fuzz" "${args[@]}" "$out/corpus-$program" "$root/fuzz/seeds/$program"
