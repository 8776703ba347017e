#!/bin/sh
# Checks that built programs carry the hardening they are linked with: a
# position-independent executable, a relocation table bound at start-up and
# then made read-only, a stack protector, when FORTIFIED is "yes" checked C
# library calls, and on 64-bit ARM signed return addresses and branch
# landing pads. Also that they need no C++ runtime library, nor GCC's shared
# one, and that on a 32-bit target with glibc they use its 64-bit file
# offsets and times (cmake/file_offsets.cmake).
# usage: check_hardening.sh READELF FORTIFIED EMULATOR OBJDUMP PROGRAM...
# readelf reads the programs of any processor. The libraries a program loads
# are listed by the target's own dynamic loader: natively (EMULATOR empty)
# through ldd, on a cross build by running the program through EMULATOR, a
# command that runs it under qemu-user, with LD_TRACE_LOADED_OBJECTS set for
# the emulated program alone (-E), as ldd sets it. OBJDUMP is the target's
# disassembler, for the branch protection of a program whose C library's
# start-up files lack the note that marks it (see below); empty where there
# is none.
set -u
readelf=$1 fortified=$2 emulator=$3 objdump=$4
shift 4
loaded_by()
{
    if [ -n "$emulator" ]; then
        "$emulator" -E LD_TRACE_LOADED_OBJECTS=1 "$1"
    else
        ldd "$1"
    fi
}
status=0
fail() { echo "$program: $1"; status=1; }
# glibc's calls whose plain names take a 32-bit off_t or time_t on a 32-bit
# target, of those these programs could make.
narrow_calls='open|openat|creat|fopen|freopen|pread|pwrite|lseek|fseeko|ftello|fstat|stat|lstat|fstatat|ftruncate|truncate|fallocate|posix_fallocate|mmap|fcntl|time|timespec_get|clock_gettime|nanosleep|sigtimedwait|ppoll|futimens|utimensat'
# -mbranch-protection=standard: the linker marks a program with the GNU
# property note "AArch64 feature: BTI, PAC" only when every object linked in
# carries it, the C library's start-up files included, and older C libraries
# (Debian 12's) lack it. Without the note, the program's own code must show
# both: return addresses signed (paciasp) and landing pads (bti).
check_branch_protection()
{
    features=$("$readelf" -W --notes "$program" | grep 'AArch64 feature:')
    case $features in
    *BTI*PAC*) return ;;
    esac
    if [ -z "$objdump" ]; then
        fail "no BTI and PAC note, and no disassembler to look further: $features"
        return
    fi
    code=$("$objdump" -d "$program") || { fail "$objdump failed"; return; }
    printf '%s\n' "$code" | grep -Eq '\s(paciasp|pacibsp)(\s|$)' ||
        fail "return addresses not signed (no paciasp)"
    printf '%s\n' "$code" | grep -Eq '\sbti(\s|$)' || fail "no branch landing pads (no bti)"
}
for program in "$@"; do
    headers=$("$readelf" -W --file-header --program-headers --dynamic "$program") ||
        { fail "readelf failed"; continue; }
    symbols=$("$readelf" -W --dyn-syms "$program") || { fail "readelf failed"; continue; }
    printf '%s\n' "$headers" | grep -Eq '^ *Type: +DYN' || fail "not position-independent (Type is not DYN)"
    printf '%s\n' "$headers" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment"
    printf '%s\n' "$headers" | grep -Eq '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*Flags:.* NOW' ||
        fail "not bound at start-up (no BIND_NOW)"
    printf '%s\n' "$symbols" | grep -q ' __stack_chk_fail' || fail "no stack protector (__stack_chk_fail not used)"
    if [ "$fortified" = yes ]; then
        printf '%s\n' "$symbols" | grep -Eq ' __[a-z]+_chk(@| |$)' || fail "no checked C library call (__*_chk)"
    fi
    if printf '%s\n' "$headers" | grep -Eq '^ *Machine: +AArch64'; then
        check_branch_protection
    fi
    # On a 32-bit target glibc has two of each call that takes a file offset
    # or a time: the plain name for 32 bits, and one for 64 bits (pread64,
    # __fstat64_time64) that the build's definitions select.
    if printf '%s\n' "$headers" | grep -Eq '^ *Class: +ELF32' &&
        printf '%s\n' "$symbols" | grep -q '@GLIBC_'; then
        narrow=$(printf '%s\n' "$symbols" | awk '$7 == "UND" { print $8 }' |
            grep -E "^($narrow_calls)@" | tr '\n' ' ')
        [ -z "$narrow" ] || fail "calls with 32-bit file offsets or times: $narrow"
    fi
    needed=$(printf '%s\n' "$headers" | grep '(NEEDED)')
    # A sanitizer's runtime brings the C++ runtime along; otherwise nothing
    # the program needs or loads may.
    case $needed in
    *san.so*) ;;
    *)
        case $needed in *libstdc++*) fail "links the C++ runtime: $needed" ;; esac
        case $needed in *libgcc_s*) fail "links GCC's shared runtime: $needed" ;; esac
        loaded=$(loaded_by "$program") || fail "listing its libraries failed: $loaded"
        case $loaded in *libstdc++*) fail "loads the C++ runtime: $loaded" ;; esac
        case $loaded in *libgcc_s*) fail "loads GCC's shared runtime: $loaded" ;; esac
        ;;
    esac
done
exit $status
