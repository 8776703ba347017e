#include "table.hpp"
#include "samples.hpp"

namespace {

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

}  // namespace

// Blocks of plain numbers and whitespace, by far the most common, are read
// from their masks: each number start is a set bit, and no byte between the
// numbers needs a test. A block with a comment, or a byte that is neither,
// is read a sample at a time by the general step, which knows every rule.
void kernel::portable::convert(Chunk& c)
{
    samples::Pixels pixels(c);
    const unsigned char* p;
    bool open = samples::start(c, p);
    const unsigned char* const end = c.end;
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
                } else if (!samples::read_number(q, value)) {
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
            while (numbers::is_digit(*p))
                ++p;
        prev = 0;
        open = samples::general_step(p, end, pixels, c);
    }
    pixels.close(c);
}

bool kernel::portable::runs() { return true; }
