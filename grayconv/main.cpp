// grayconv: asks for the name of an ASCII colour pixmap (P3), turns every
// pixel into one gray level with the luma weights 0.299, 0.587 and 0.114 and
// writes the levels as an ASCII graymap (P2) to "output.ppm".
//
// This file is the console edge: the prompt, the name, the messages and the
// exit status. The conversion streams the image through a fixed amount of
// memory, on every core for a large one (stream.hpp), into a temporary file
// that replaces "output.ppm" only once it is whole (output_file.hpp).

#include <cstdio>

#include "console.hpp"
#include "header.hpp"
#include "input.hpp"
#include "outcome.hpp"
#include "output_file.hpp"
#include "stream.hpp"
#include "window_reader.hpp"

namespace {

using console::finish;
using console::Name;
using console::name_max;
using console::read_name;

// Reads the magic and the header, then writes the graymap. The output file
// is created only once the header is known to be good, and replaces
// "output.ppm" only once the last pixel is written; one that is not
// committed removes itself.
Outcome convert(const Input& file)
{
    // Threads for a large image, started while the header is read.
    Crew crew(file);
    WindowReader in(file);
    if (!in.make_first())
        return Outcome::no_memory;
    Header header;
    Outcome got = read_header(in, header);
    if (got != Outcome::ok)
        return got;
    OutputFile out;
    got = out.create();
    if (got == Outcome::ok)
        got = convert_pixels(in, header, out, crew);
    if (got == Outcome::ok)
        got = out.commit();
    return got;
}

const char* message_for(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ok:
        return "output file generated: output.ppm";
    case Outcome::unreadable:
        return "Input file not found!";
    case Outcome::no_magic:
        return "Magic Number P3 expected!";
    case Outcome::malformed:
        return "Invalid P3 image data!";
    case Outcome::no_memory:
        return "Not enough memory!";
    case Outcome::unwritable:
        break;
    }
    return "Output file could not be written!";
}

}  // namespace

int main()
{
    console::prompt("input file name: ");

    // Static, as the run's other large buffers are: the stack may be small.
    static char name[name_max + 1];
    switch (read_name(name)) {
    case Name::ok:
        break;
    case Name::missing:
        return finish("No input file name given!", 1);
    case Name::unusable:
        return finish("Input file not found!", 1);
    }

    Input in;
    Outcome got = input::open(in, name);
    if (got == Outcome::ok)
        got = convert(in);
    return finish(message_for(got), got == Outcome::ok ? 0 : 1);
}
