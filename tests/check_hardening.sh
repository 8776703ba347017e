#!/bin/sh
# Checks that built programs carry the hardening they are linked with: a
# position-independent executable, a relocation table bound at start-up and
# then made read-only, a stack protector and, when FORTIFIED is "yes",
# checked C library calls. Also that they need no C++ runtime library.
# usage: check_hardening.sh READELF FORTIFIED EMULATOR PROGRAM...
# readelf reads the programs of any processor. The libraries a program loads
# are listed by the target's own dynamic loader: natively (EMULATOR empty)
# through ldd, on a cross build by running the program through EMULATOR, a
# command that runs it under qemu-user, with LD_TRACE_LOADED_OBJECTS set for
# the emulated program alone (-E), as ldd sets it.
set -u
readelf=$1 fortified=$2 emulator=$3
shift 3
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
    needed=$(printf '%s\n' "$headers" | grep '(NEEDED)')
    # A sanitizer's runtime brings the C++ runtime along; otherwise nothing
    # the program needs or loads may.
    case $needed in
    *san.so*) ;;
    *)
        case $needed in *libstdc++*) fail "links the C++ runtime: $needed" ;; esac
        loaded=$(loaded_by "$program") || fail "listing its libraries failed: $loaded"
        case $loaded in *libstdc++*) fail "loads the C++ runtime: $loaded" ;; esac
        ;;
    esac
done
exit $status
