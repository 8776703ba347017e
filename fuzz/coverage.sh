#!/usr/bin/env bash
# Line and branch coverage of one program's sources over the fuzzing corpus.
#   fuzz/coverage.sh grayconv|wavheader
# Replays build/fuzz/corpus-PROGRAM and fuzz/seeds/PROGRAM once through the
# same driver as fuzz/run.sh, built with clang's source-based coverage, and
# prints llvm-cov's report for its files. Needs clang and llvm.
set -euo pipefail
program=${1:?usage: fuzz/coverage.sh grayconv|wavheader}
case $program in grayconv|wavheader) ;; *) echo "unknown program: $program" >&2; exit 2 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/fuzz/coverage-$program
mkdir -p "$out"
"$root/fuzz/build.sh" "$program" "$out/$program-cov" -g -O1 -ffp-contract=off \
  -fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping

mapfile -t inputs < <(find "$root/build/fuzz/corpus-$program" "$root/fuzz/seeds/$program" -type f 2>/dev/null)
LLVM_PROFILE_FILE="$out/run.profraw" "$out/$program-cov" -runs=0 "${inputs[@]}" >/dev/null 2>&1
llvm-profdata merge -sparse "$out/run.profraw" -o "$out/run.profdata"
echo "${#inputs[@]} inputs replayed"
llvm-cov report "$out/$program-cov" -instr-profile="$out/run.profdata" \
  "$root/$program"/*.cpp "$root/common/console.cpp"
