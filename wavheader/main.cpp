// wavheader: asks for the name of a WAVE file and prints the thirteen fields
// of the canonical 44-byte header at its start, one labelled line each.
//
// Nothing is validated: the fields are taken from their fixed offsets, so any
// file of at least 44 bytes prints as if it began with a WAVE header.

#include <unistd.h>

#include <cstdio>

#include "console.hpp"
#include "wave_header.hpp"

namespace {

using console::finish;
using console::Name;
using console::name_max;
using console::read_name;

// Whether standard output is a terminal. There the bytes of an ID could make
// up a control sequence (hide what follows, move the cursor, retitle the
// window), so they are shown escaped; a pipe or a file gets them unchanged.
bool to_terminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace

int main()
{
    console::prompt("Input file name: ");

    char name[name_max + 1];
    switch (read_name(name)) {
    case Name::ok:
        break;
    case Name::missing:
        return finish("No input file name given!\n", 1);
    case Name::unusable:
        return finish("Input file not found/corrupted!\n", 1);
    }

    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr)
        return finish("Input file not found/corrupted!\n", 1);
    // A file shorter than the header, a read error and a folder (which opens
    // but cannot be read) all come up short here.
    wave::WaveHeader header;
    const bool whole =
        std::fread(header.bytes, 1, sizeof header.bytes, file) == sizeof header.bytes;
    // The header is in memory; a failed close of the input loses nothing.
    std::fclose(file);
    if (!whole)
        return finish("Input file not found/corrupted!\n", 1);

    // The report goes out as the prompt and every message do: a reader gone
    // away makes a failed write and status 1, not a process killed mid-line.
    const console::Speaking speaking;
    wave::print(header, to_terminal());
    return finish("", 0);
}
