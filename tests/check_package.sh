#!/bin/sh
# Builds the Debian package of a build folder, unpacks it into a scratch root
# and checks its control fields, that it holds just the two programs and their
# compressed manual pages under /usr, and that the unpacked grayconv runs.
# usage: check_package.sh CPACK BUILD_DIR VERSION PAGES_DIR [TARGET EMULATOR]
# On a cross build, TARGET is the GNU type of the processor the programs are
# built for (aarch64-linux-gnu), whose Debian architecture the package must
# carry, and EMULATOR a command that runs a program built for it.
# Exits 77, for skipped, where the Debian packaging tools are missing.
set -u
cpack=$1 build=$2 version=$3 pages=$4 target=${5:-} emulator=${6:-}
for tool in dpkg dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null || { echo "$tool not found: no package to check"; exit 77; }
done
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
"$cpack" -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; echo "cpack failed"; exit 1; }
if [ -n "$target" ]; then
    arch=$(dpkg-architecture -t"$target" -qDEB_HOST_ARCH 2>/dev/null) ||
        { echo "no Debian architecture for $target"; exit 1; }
else
    arch=$(dpkg --print-architecture)
fi
deb=$scratch/out/grayconv-wavheader_${version}_$arch.deb
[ -f "$deb" ] || { ls "$scratch/out"; echo "no package named $deb"; exit 1; }
status=0
fail() { echo "$1"; status=1; }

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = grayconv-wavheader ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
field Maintainer | grep -Eq '^.+ <.+@.+>$' || fail "Maintainer: $(field Maintainer)"
# On a cross build the C library is named with its architecture (libc6:arm64).
field Depends | grep -Eq "(^|, )libc6(:$arch)?( |,|\$)" || fail "Depends lacks libc6: $(field Depends)"
[ "$(field Description | wc -l)" -gt 1 ] || fail "no long description: $(field Description)"

# Mode, owner and path of every file, directories left out.
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }') ||
    fail "dpkg-deb --contents failed"
expected='-rwxr-xr-x root/root ./usr/bin/grayconv
-rwxr-xr-x root/root ./usr/bin/wavheader
-rw-r--r-- root/root ./usr/share/man/man1/grayconv.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/wavheader.1.gz'
[ "$contents" = "$expected" ] || fail "package holds:
$contents"

root=$scratch/root
dpkg -x "$deb" "$root" || { echo "dpkg -x failed"; exit 1; }
for program in grayconv wavheader; do
    page=$root/usr/share/man/man1/$program.1.gz
    gzip -dc "$page" | cmp -s - "$pages/$program.1" || fail "$page does not hold $program.1"
    # gzip -n: no name and no time stamp, so the same page gives the same bytes.
    header=$(od -An -tx1 -j3 -N5 "$page" | tr -d ' \n')
    [ "$header" = 0000000000 ] || fail "$page stores a name or time (flags and time: $header)"
done

# The unpacked program runs on its own.
mkdir "$scratch/run" && printf 'P3 1 1 255 255 255 255' >"$scratch/run/in.ppm" || exit 1
out=$(cd "$scratch/run" && echo in.ppm | $emulator "$root/usr/bin/grayconv")
[ "$out" = "input file name: output file generated: output.ppm" ] || fail "unpacked grayconv printed: $out"
printf 'P2\n1 1\n255\n255 ' | cmp -s - "$scratch/run/output.ppm" || fail "unpacked grayconv wrote a wrong output.ppm"
exit $status
