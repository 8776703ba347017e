// The start of a P3 file: the magic and the header, read a byte at a time.
#pragma once

#include <cstdint>

#include "input.hpp"
#include "outcome.hpp"

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t maxval = 0;
};

// Reads the magic, two bytes of which the second must be '3', then width,
// height and max value, through the window reader. Afterwards the reading
// place is the byte that ended the max value, where the pixels begin.
Outcome read_header(Input& in, Header& header);
