#!/usr/bin/env bash
# Line and branch coverage of each fuzz driver's program over the fuzzing
# corpus, and of each kernel over all of grayconv's drivers.
#   fuzz/coverage.sh [DRIVER...]
# Builds the drivers with clang's source-based coverage (the CMake preset
# fuzz-coverage, into build/fuzz-coverage/), replays build/fuzz/corpus-PROGRAM
# and fuzz/seeds/PROGRAM once through each (all of them unless named, as in
# fuzz/run.sh), and prints llvm-cov's report for the program's sources, then
# one line a kernel: kernels/NAME.cpp as grayconv's drivers cover it
# together. Needs clang and llvm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz-coverage >/dev/null
log=$root/build/fuzz-coverage-build.log
mkdir -p "$root/build"
cmake --build --preset fuzz-coverage > "$log" 2>&1 || { cat "$log" >&2; exit 1; }
out=$root/build/fuzz-coverage

if [ $# -gt 0 ]; then
    drivers=("$@")
else
    mapfile -t drivers < <(cd "$out/fuzz" && ls fuzz-* | sed 's/^fuzz-//' | sort)
fi

grayconv_profiles=()
for driver in "${drivers[@]}"; do
    program=${driver%%-*}
    [ "$program" = kernels ] && program=grayconv  # the kernels read grayconv's inputs
    binary=$out/fuzz/fuzz-$driver
    [ -x "$binary" ] || { echo "unknown driver: $driver" >&2; exit 2; }
    mapfile -t inputs < <(find "$root/build/fuzz/corpus-$program" "$root/fuzz/seeds/$program" \
                               -type f 2>/dev/null)
    rm -f "$out/$driver".profraw
    code=0
    LLVM_PROFILE_FILE="$out/$driver.profraw" "$binary" -runs=0 "${inputs[@]}" >/dev/null 2>&1 ||
        code=$?
    if [ "$code" -ne 0 ]; then
        echo "== $driver: the replay stopped with status $code" >&2
        exit 1
    fi
    llvm-profdata merge -sparse "$out/$driver.profraw" -o "$out/$driver.profdata"
    echo "== $driver: ${#inputs[@]} inputs replayed"
    sources=("$root/$program"/*.cpp "$root/common/console.cpp")
    # The headers too: the SIMD kernels' walk and the samples' general step
    # are there.
    [ "$program" = grayconv ] && sources+=("$root"/grayconv/*.hpp "$root"/grayconv/kernels/*.cpp
                                           "$root"/grayconv/kernels/*.hpp)
    llvm-cov report "$binary" -instr-profile="$out/$driver.profdata" "${sources[@]}"
    [ "$program" = grayconv ] && grayconv_profiles+=("$out/$driver.profraw")
done

[ ${#grayconv_profiles[@]} -gt 0 ] || exit 0
echo
echo "== each kernel over grayconv's drivers"
llvm-profdata merge -sparse "${grayconv_profiles[@]}" -o "$out/kernels.profdata"
printf '%-12s %s\n' kernel "kernels/NAME.cpp: regions, functions, lines, branches (each: count, missed, cover)"
for source in "$root"/grayconv/kernels/*.cpp; do
    kernel=$(basename "$source" .cpp)
    [ "$kernel" = choice ] && continue
    # Every grayconv driver holds the same kernel code: one maps the counts.
    line=$(llvm-cov report "$out/fuzz/fuzz-kernels" -instr-profile="$out/kernels.profdata" \
               "$source" | tail -1)
    printf '%-12s %s\n' "$kernel" "$line"
done
