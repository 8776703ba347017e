// What every kernel shares: the samples of a chunk gathered into pixels,
// numbers read a digit at a time, and the general step, which finds the next
// sample past whitespace and comments and knows every rule of the input.
// The kernels (kernels/table.hpp) differ only in how fast they read the
// common blocks of plain numbers; whatever else they meet, they hand to these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chunk.hpp"
#include "level.hpp"
#include "numbers.hpp"

namespace samples {

// The samples of one chunk, gathered into pixels. Everything the loop
// changes is held here rather than in the chunk: the text is written through
// a char pointer, which may alias anything, so fields behind a reference
// would be reloaded after every byte.
struct Pixels {
    char* out;
    std::uint64_t samples = 0;
    const std::uint64_t limit;
    const std::uint32_t width;
    std::uint32_t column;
    std::uint32_t rgb[3] = {0, 0, 0};
    unsigned next;              // the channel of the next sample
    const unsigned first_next;  // the channel of the chunk's first sample
    bool whole;                 // the pixels from here on are whole in this chunk
    std::uint32_t head[2] = {0, 0};
    unsigned heads = 0;

    explicit Pixels(const Chunk& c)
        : out(c.text), limit(c.limit), width(c.width),
          column(static_cast<std::uint32_t>(c.first / 3 % c.width)),
          next(static_cast<unsigned>(c.first % 3)), first_next(next), whole(next == 0)
    {
    }

    // Takes one sample; false once the image is whole.
    bool take(std::uint32_t value)
    {
        rgb[next] = value;
        if (++next == 3) {
            next = 0;
            if (whole) {
                out = put_pixel(out, rgb[0], rgb[1], rgb[2], column == 0);
                if (++column == width)
                    column = 0;
            } else {
                keep_head(3 - first_next);
                whole = true;
                column = (column + 1) % width;  // the joined pixel is the one before
            }
        }
        return ++samples != limit;
    }

    // The next count whole pixels' levels stay in the row of the one before:
    // they can be written as one text, with no line end among them.
    bool stay_in_row(unsigned count) const { return column != 0 && width - column >= count; }

    // Moves on by count whole pixels written as one text.
    void passed(unsigned count)
    {
        column += count;
        if (column == width)
            column = 0;
    }

    // Writes the levels of count whole pixels one at a time, each after a
    // line end where it opens a row.
    template <typename Level>
    void put_each(const Level* level, unsigned count)
    {
        char* o = out;
        std::uint32_t c = column;
        for (unsigned i = 0; i < count; ++i) {
            *o = '\n';
            o += c == 0;
            std::memcpy(o, level::text.bytes[level[i]], 4);
            o += level::text.length[level[i]];
            if (++c == width)
                c = 0;
        }
        out = o;
        column = c;
    }

    // The next sample opens a pixel whose three samples this chunk holds.
    bool starts_whole_pixel() const { return next == 0 && whole; }

    // The pixels left in the image from there.
    std::uint64_t whole_pixels_left() const { return (limit - samples) / 3; }

    bool open() const { return samples != limit; }

    void keep_head(unsigned count)
    {
        heads = count;
        for (unsigned i = 0; i < count; ++i)
            head[i] = rgb[first_next + i];
    }

    // Hands the results to the chunk, with the samples of the pixel left
    // unfinished.
    void close(Chunk& c)
    {
        if (whole) {
            c.tails = next;
            for (unsigned i = 0; i < next; ++i)
                c.tail[i] = rgb[i];
        } else {
            keep_head(next - first_next);
        }
        c.heads = heads;
        for (unsigned i = 0; i < heads; ++i)
            c.head[i] = head[i];
        c.samples = samples;
        c.text_length = static_cast<std::size_t>(out - c.text);
    }
};

// Reads the number at p, which starts with a digit, and moves p past it;
// false when it exceeds 4294967295. The data always ends in a byte that is
// no digit.
inline bool read_number(const unsigned char*& p, std::uint32_t& value)
{
    std::uint64_t v = 0;
    for (; numbers::is_digit(*p); ++p) {
        v = v * 10 + (*p - 48u);
        if (v > UINT32_MAX)
            return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

enum class Step { sample, end, end_in_comment, malformed };

// Finds the next number from p on, past whitespace and comments, and reads
// it. Numbers that start at or after end belong to the next chunk.
inline Step next_sample(const unsigned char*& p, const unsigned char* end, std::uint32_t& value)
{
    for (;;) {
        while (numbers::is_space(*p))
            ++p;
        if (p >= end)
            return Step::end;
        if (numbers::is_digit(*p))
            return read_number(p, value) ? Step::sample : Step::malformed;
        if (*p != '#')
            return Step::malformed;
        p = numbers::find_line_end(p, end);
        if (p == end)
            return Step::end_in_comment;
    }
}

// Takes the next sample by the general step; false once the chunk is done,
// with what ended it noted in the chunk.
inline bool general_step(const unsigned char*& p, const unsigned char* end, Pixels& pixels,
                         Chunk& c)
{
    std::uint32_t value;
    switch (next_sample(p, end, value)) {
    case Step::sample:
        return pixels.take(value);
    case Step::end:
        return false;
    case Step::end_in_comment:
        c.ends_in_comment = true;
        return false;
    case Step::malformed:
        c.error = Outcome::malformed;
        return false;
    }
    return false;
}

// Sets the chunk's results to nothing yet and moves p to the first byte the
// chunk reads itself: past the end of a comment it begins in. False when
// nothing is left to read.
inline bool start(Chunk& c, const unsigned char*& p)
{
    c.samples = 0;
    c.heads = c.tails = 0;
    c.error = Outcome::ok;
    c.ends_in_comment = false;
    p = c.begin;
    if (c.limit == 0)
        return false;
    if (c.in_comment) {
        p = numbers::find_line_end(p, c.end);
        if (p == c.end) {
            c.ends_in_comment = true;
            return false;
        }
    }
    return true;
}

}  // namespace samples
