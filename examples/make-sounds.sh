#!/bin/sh
# Makes the two WAVE files of examples/ that the README shows wavheader on:
# hello.wav, the word "hello" spoken by espeak-ng (a plain 44-byte header), and
# tone-float.wav, a twentieth of a second of a 440 Hz tone in 32-bit floating
# point by sox, whose 18-byte format chunk and fact chunk move the data chunk
# away from offset 36. Needs espeak-ng and sox; not part of the test run.
set -eu
cd "$(dirname "$0")"
espeak-ng -w hello.wav hello
sox -D -n -r 8000 -c 1 -e floating-point -b 32 tone-float.wav synth 0.05 sine 440
