// The start of a P3 file: the magic and the header, read a byte at a time.
#pragma once

#include <cstdint>

#include "outcome.hpp"
#include "window_reader.hpp"

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 0;
};

// Reads the magic, two bytes of which the second must be '3', then width,
// height and max value, from the first window. Afterwards the reading place
// is the byte that ended the max value, where the pixels begin.
Outcome read_header(WindowReader& in, Header& header);
