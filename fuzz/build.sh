#!/usr/bin/env bash
# Builds one program for libFuzzer with the given flags, as fuzz/run.sh and
# fuzz/coverage.sh need it:
#   fuzz/build.sh grayconv|wavheader OUTPUT FLAGS...
# The driver goes into main.cpp alone (its main renamed, so that the
# fuzzer's main can call it); the program's other sources are built beside
# it. grayconv is built as its test variant, with windows of a few bytes and
# worker threads always, so that small inputs reach every edge of its engine,
# and frees all it used before each run ends, as the fuzzer runs it again.
set -euo pipefail
program=$1 output=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
sources=("$root"/common/*.cpp)
defines=()
if [ "$program" = grayconv ]; then
    sources+=("$root"/grayconv/*.cpp "$root"/grayconv/kernels/*.cpp)
    defines=(-DGRAYCONV_TINY_WINDOWS -DGRAYCONV_TEARDOWN)
fi
objects=()
for source in "${sources[@]}"; do
    [ "$source" = "$root/$program/main.cpp" ] && continue
    object=$output.$(basename "$source" .cpp).o
    clang++ -std=c++17 "$@" "${defines[@]}" -I "$root/common" -I "$root/grayconv" -c "$source" -o "$object"
    objects+=("$object")
done
clang++ -std=c++17 "$@" "${defines[@]}" -I "$root/common" -I "$root/grayconv" \
  -Dmain=program_main -include "$root/fuzz/driver.hpp" \
  "$root/$program/main.cpp" "${objects[@]}" -lpthread -o "$output"
