#!/bin/sh
# Builds the Debian package of a build folder, unpacks it into a scratch root
# and checks its control fields, that it holds just the two programs, their
# compressed manual pages, its copyright file and its changelog under /usr,
# that the unpacked grayconv runs, and that lintian finds no error and no
# warning in it.
# usage: check_package.sh CPACK BUILD_DIR VERSION PAGES_DIR DEBIAN_DOC_DIR [TARGET EMULATOR]
# On a cross build, TARGET is the GNU type of the processor the programs are
# built for (aarch64-linux-gnu), whose Debian architecture the package must
# carry, and EMULATOR a command that runs a program built for it.
# Exits 77, for skipped, where the Debian packaging tools are missing, or
# where only lintian is and every other check has passed.
set -u
cpack=$1 build=$2 version=$3 pages=$4 debian_doc=$5 target=${6:-} emulator=${7:-}
for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file; do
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
-rw-r--r-- root/root ./usr/share/doc/grayconv-wavheader/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/grayconv-wavheader/copyright
-rw-r--r-- root/root ./usr/share/man/man1/grayconv.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/wavheader.1.gz'
[ "$contents" = "$expected" ] || fail "package holds:
$contents"

root=$scratch/root
dpkg -x "$deb" "$root" || { echo "dpkg -x failed"; exit 1; }
# gzip -n: no name and no time stamp, so the same text gives the same bytes.
check_gzip() {
    gzip -dc "$1" | cmp -s - "$2" || fail "$1 does not hold $2"
    header=$(od -An -tx1 -j3 -N5 "$1" | tr -d ' \n')
    [ "$header" = 0000000000 ] || fail "$1 stores a name or time (flags and time: $header)"
}
for program in grayconv wavheader; do
    check_gzip "$root/usr/share/man/man1/$program.1.gz" "$pages/$program.1"
done
doc=$root/usr/share/doc/grayconv-wavheader
check_gzip "$doc/changelog.gz" "$debian_doc/changelog"
cmp -s "$doc/copyright" "$debian_doc/copyright" || fail "$doc/copyright is not $debian_doc/copyright"
# A new version needs its changelog entry.
logged=$(dpkg-parsechangelog -l "$debian_doc/changelog" -S Version 2>&1)
[ "$logged" = "$version" ] || fail "the changelog's latest entry is for $logged, not $version"

# The unpacked program runs on its own.
mkdir "$scratch/run" && printf 'P3 1 1 255 255 255 255' >"$scratch/run/in.ppm" || exit 1
out=$(cd "$scratch/run" && echo in.ppm | $emulator "$root/usr/bin/grayconv")
[ "$out" = "input file name: output file generated: output.ppm" ] || fail "unpacked grayconv printed: $out"
printf 'P2\n1 1\n255\n255 ' | cmp -s - "$scratch/run/output.ppm" || fail "unpacked grayconv wrote a wrong output.ppm"

# Errors and warnings fail; informational tags are left to the reader.
if ! command -v lintian >/dev/null; then
    [ "$status" -ne 0 ] && exit "$status"
    echo "lintian not found: the package's policy is not checked"
    exit 77
fi
report=$(lintian --no-cfg --fail-on error,warning "$deb" 2>&1)
lintian_status=$?
tags=$(printf '%s\n' "$report" | grep -E '^[EW]: ')
if [ "$lintian_status" -ne 0 ] || [ -n "$tags" ]; then
    fail "lintian (status $lintian_status):
$report"
fi
exit $status
