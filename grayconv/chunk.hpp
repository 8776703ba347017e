// Converting one chunk, the bytes of a window: its samples become gray
// levels and text.
//
// A chunk takes the numbers that start in it, reading on past its end to
// finish the last one where the data goes on. It writes the text of the
// pixels whose three samples all start in it. The samples at its start that
// finish a pixel begun in an earlier chunk are its head; those at its end
// that begin a pixel it does not finish are its tail. Whoever puts the
// chunks back in order (ordered_join.hpp) joins tails and heads into those
// pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outcome.hpp"

struct Chunk {
    // What the chunk is given.
    const unsigned char* begin;
    const unsigned char* end;
    bool in_comment;        // begins inside a comment
    std::uint64_t first;    // image index of its first sample
    std::uint64_t limit;    // samples it may take before the image is whole
    std::uint32_t width;
    char* text;             // where its text goes: end - begin + text_room bytes

    // What it gives back.
    std::size_t text_length;
    std::uint64_t samples;  // samples it took
    std::uint32_t head[2];
    unsigned heads;
    std::uint32_t tail[2];
    unsigned tails;
    Outcome error;          // ok, or malformed at the first bad byte
    bool ends_in_comment;
};

// The bytes past a chunk's own length that its text may take: the text is at
// most 16 bytes longer than the chunk, since every pixel but its last is
// written in fewer bytes than its samples take, and a kernel may write a few
// bytes past the text's end, which later text covers.
constexpr std::size_t text_room = 48;

// Converts the chunk with the kernel chosen at start-up (kernels/choice.cpp).
void convert_chunk(Chunk& chunk);

// Writes one pixel's text, after a line end when it opens a row; returns the
// end. At most 16 bytes are written.
char* put_pixel(char* out, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                bool opens_row);
