#!/bin/sh
# Runs the README's quick start and sessions as a reader would: from the top
# of a scratch tree laid out like a checkout, whose examples/ is the source's
# and whose build/release/ holds the built programs. Checks that the programs
# print and write what examples/*.expected hold, and that the README shows
# each command with exactly what it gives.
# usage: check_quickstart.sh SOURCE_DIR GRAYCONV WAVHEADER
set -u
src=$1
tree=$(mktemp -d) || exit 1
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/build/release" || exit 1
ln -s "$src/examples" "$tree/examples"
ln -s "$2" "$tree/build/release/grayconv"
ln -s "$3" "$tree/build/release/wavheader"

# The README with a line end before and after, so that a block is matched
# from the start of its first line to the end of its last.
readme="
$(cat "$src/README.md")
"
status=0

fail()
{
    echo "$*"
    status=1
}

# shown TEXT: the README holds the lines of TEXT together, as one code block
# indented by four blanks.
shown()
{
    block=$(printf '%s\n' "$1" | sed 's/^/    /')
    case $readme in
    *"
$block
"*) ;;
    *)
        fail "the README does not show, as one block:"
        printf '%s\n' "$block"
        ;;
    esac
}

# same FILE EXPECTED: FILE holds exactly the bytes of EXPECTED.
same()
{
    if ! cmp -s "$1" "$2"; then
        fail "$1 differs from $2:"
        od -c "$1" | sed 's/^/    got:      /'
        od -c "$2" | sed 's/^/    expected: /'
    fi
}

# The quick start, but for the build: it leaves the shell in build/try.
quick_rest='mkdir -p build/try && cd build/try &&
    echo ../../examples/colours.ppm | ../release/grayconv; echo'
shown "cmake --workflow --preset release && $quick_rest"
(cd "$tree" && sh -c "$quick_rest") > "$tree/message" 2>&1
message='input file name: output file generated: output.ppm'
printf '%s\n' "$message" > "$tree/message.expected"
same "$tree/message" "$tree/message.expected"
shown "$message"
cd "$tree/build/try" || exit 1
same output.ppm "$src/examples/colours.ppm.expected"
shown "\$ cat output.ppm; echo
$(cat "$src/examples/colours.ppm.expected")"

# The grayconv session, with the name piped in rather than typed.
make_in=$(cat <<'EOF'
printf 'P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n' > in.ppm
EOF
)
sh -c "$make_in"
said=$(echo in.ppm | ../release/grayconv)
prompt='input file name: '
case $said in
"$prompt"*) ;;
*) fail "grayconv printed no prompt first: $said" ;;
esac
shown "\$ $make_in
\$ ../release/grayconv
${prompt}in.ppm
${said#"$prompt"}
\$ cat output.ppm; echo
$(cat output.ppm)"

# The wavheader sessions and the dump that shows where the data chunk lies.
for wave in hello tone-float; do
    run="echo ../../examples/$wave.wav | ../release/wavheader"
    sh -c "$run" > "$wave.out" 2>&1
    same "$wave.out" "$src/examples/$wave.wav.expected"
    shown "\$ $run
$(cat "$src/examples/$wave.wav.expected")"
done
dump='od -A d -t x1z -N 64 ../../examples/tone-float.wav'
shown "\$ $dump
$(sh -c "$dump")"

exit $status
