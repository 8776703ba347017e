#include "chunk.hpp"

#include "level.hpp"
#include "numbers.hpp"

using numbers::is_digit;
using numbers::is_space;

namespace {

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
    unsigned next;        // the channel of the next sample
    const unsigned first_next;  // the channel of the chunk's first sample
    bool whole;           // the pixels from here on are whole in this chunk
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
bool read_number(const unsigned char*& p, std::uint32_t& value)
{
    std::uint64_t v = 0;
    for (; is_digit(*p); ++p) {
        v = v * 10 + (*p - 48u);
        if (v > UINT32_MAX)
            return false;
    }
    value = static_cast<std::uint32_t>(v);
    return true;
}

// The value of the length digits at p, 1 to 4 of them, without a loop: the
// four bytes are loaded at once and shifted so that the digits stand last,
// then pairs of digits and the two pairs are combined by multiplication.
inline std::uint32_t short_number(const unsigned char* p, unsigned length)
{
    // The first digit in the low byte on every host: on a little-endian one
    // the compiler makes this one load, on a big-endian one a load and a swap.
    std::uint32_t w = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                      std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    w = (w - 0x30303030u) << (8 * (4 - length));
    w = w * 10 + (w >> 8);
    return (w & 0xff) * 100 + (w >> 16 & 0xff);
}

enum class Step { sample, end, end_in_comment, malformed };

// Finds the next number from p on, past whitespace and comments, and reads
// it. Numbers that start at or after end belong to the next chunk.
Step next_sample(const unsigned char*& p, const unsigned char* end, std::uint32_t& value)
{
    for (;;) {
        while (is_space(*p))
            ++p;
        if (p >= end)
            return Step::end;
        if (is_digit(*p))
            return read_number(p, value) ? Step::sample : Step::malformed;
        if (*p != '#')
            return Step::malformed;
        p = numbers::find_line_end(p, end);
        if (p == end)
            return Step::end_in_comment;
    }
}

}  // namespace

char* put_pixel(char* out, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                bool opens_row)
{
    *out = '\n';
    out += opens_row;
    return level::put(out, level::of(red, green, blue));
}

// Blocks of plain numbers and whitespace, by far the most common, are read
// from their masks: each number start is a set bit, and no byte between the
// numbers needs a test. A block with a comment, or a byte that is neither,
// is read a sample at a time by next_sample, which knows every rule.
void convert_chunk(Chunk& c)
{
    c.samples = 0;
    c.heads = c.tails = 0;
    c.error = Outcome::ok;
    c.ends_in_comment = false;
    Pixels pixels(c);
    const unsigned char* p = c.begin;
    const unsigned char* const end = c.end;

    bool open = c.limit != 0;
    if (open && c.in_comment) {
        p = numbers::find_line_end(p, end);
        if (p == end) {
            c.ends_in_comment = true;
            open = false;
        }
    } else if (open && c.continues) {
        while (is_digit(*p))  // the chunk before reads this number
            ++p;
    }
    std::uint64_t prev = 0;  // the byte before p is a digit already read
    while (open && p < end) {
        const auto n = static_cast<std::size_t>(end - p);
        const numbers::Classes k = numbers::classify(p, n);
        if ((k.hash | k.other) == 0) {
            const std::size_t counted = n < numbers::block ? n : numbers::block;
            const std::uint64_t digits = k.digit;
            std::uint64_t starts = digits & ~(digits << 1 | prev);
            while (starts != 0 && open) {
                const auto at = static_cast<unsigned>(__builtin_ctzll(starts));
                starts &= starts - 1;
                // Its digits, at most 63 counted: the top bit stops the scan.
                const auto length = static_cast<unsigned>(
                    __builtin_ctzll(~(digits >> at) | std::uint64_t{1} << 63));
                const unsigned char* q = p + at;
                std::uint32_t value;
                // A number that reaches the last byte of the block may go on.
                if (length <= 4 && at + length < counted) {
                    value = short_number(q, length);
                } else if (!read_number(q, value)) {
                    c.error = Outcome::malformed;
                    break;
                }
                open = pixels.take(value);
            }
            if (c.error != Outcome::ok)
                break;
            prev = digits >> (numbers::block - 1);
            p += numbers::block;
            continue;
        }
        if (prev != 0)
            while (is_digit(*p))
                ++p;
        prev = 0;
        std::uint32_t value;
        switch (next_sample(p, end, value)) {
        case Step::sample:
            open = pixels.take(value);
            break;
        case Step::end:
            open = false;
            break;
        case Step::end_in_comment:
            c.ends_in_comment = true;
            open = false;
            break;
        case Step::malformed:
            c.error = Outcome::malformed;
            open = false;
            break;
        }
    }
    pixels.close(c);
}
