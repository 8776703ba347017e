#!/bin/sh
# Installs the build into a fresh prefix and checks that the programs land in
# bin/ and their manual pages, compressed, in share/man/man1/.
# usage: check_install.sh CMAKE BUILD_DIR PAGES_DIR [EMULATOR]
# On a cross build, EMULATOR is a command that runs a program built for the
# target.
set -u
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
"$1" --install "$2" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }
status=0
for program in grayconv wavheader; do
    [ -x "$prefix/bin/$program" ] || { echo "missing: bin/$program"; status=1; }
    page=$prefix/share/man/man1/$program.1.gz
    if [ ! -f "$page" ]; then
        echo "missing: share/man/man1/$program.1.gz"; status=1
    elif ! gzip -dc "$page" | cmp -s - "$3/$program.1"; then
        echo "share/man/man1/$program.1.gz does not hold $3/$program.1"; status=1
    fi
done
# The installed program runs on its own.
printf 'P3 1 1 255 255 255 255' > "$prefix/in.ppm"
emulator=${4:-}
out=$(cd "$prefix" && echo in.ppm | $emulator "$prefix/bin/grayconv")
[ "$out" = "input file name: output file generated: output.ppm" ] || { echo "installed grayconv printed: $out"; status=1; }
exit $status
