#!/bin/sh
# Fails when groff reports anything at all about a manual page.
# usage: check_manpage.sh GROFF PAGE
report=$("$1" -ww -z -man "$2" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$report" ]; then
    printf '%s\n' "$report"
    echo "groff exited with $status on $2"
    exit 1
fi
