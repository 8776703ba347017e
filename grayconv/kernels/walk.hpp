// The walk of the SIMD kernels over a chunk, written once and compiled into
// each kernel's file (no include guard: it is included once per file, inside
// that file's anonymous namespace). The including file first defines
//   KERNEL_TARGET: the attribute that compiles a function for its
//     instruction set (empty for the baseline);
//   struct Block { std::uint64_t digit, other; std::uint16_t value[64]; };
//   KERNEL_TARGET void scan(const unsigned char* p, Block& b): classifies the
//     64 bytes at p into a mask of digits and one of bytes that are neither
//     digits nor whitespace, '#' among them (bit i for byte i), and
//     sets value[i] to the value of the digits that end at byte i, up to
//     three of them, counting the byte before p as no digit;
//   KERNEL_TARGET unsigned ones(std::uint64_t x): the number of set bits;
//   KERNEL_TARGET bool fast(const unsigned char*& p, const unsigned char* end,
//     samples::Pixels& pixels): reads the plainest pixels from p on, as many
//     as it can, a faster way than the walk's, or none; true if it read any.
//     It keeps the walk's rule on the byte before p, and leaves the image
//     open.
// Everything here has internal linkage, so no copy compiled for a wider
// instruction set can stand in for the baseline's.

// Takes count whole pixels of samples below 1000 from the first numbers that
// end at the set bits of ends, which it clears; returns where the last one
// ends. The pixels go in runs that keep to a row, so that only a run, not
// every pixel, looks at the column and the line end.
KERNEL_TARGET inline unsigned take_pixels(std::uint64_t& ends, const std::uint16_t* value,
                                          samples::Pixels& pixels, unsigned count)
{
    char* out = pixels.out;
    std::uint32_t column = pixels.column;
    const std::uint32_t width = pixels.width;
    unsigned blue = 0;
    pixels.samples += 3u * count;
    do {
        *out = '\n';
        out += column == 0;
        const std::uint32_t left = width - column;
        const unsigned run = left < count ? static_cast<unsigned>(left) : count;
        count -= run;
        column += run;
        if (column == width)
            column = 0;
        for (unsigned i = 0; i < run; ++i) {
            const auto red = static_cast<unsigned>(__builtin_ctzll(ends));
            ends &= ends - 1;
            const auto green = static_cast<unsigned>(__builtin_ctzll(ends));
            ends &= ends - 1;
            blue = static_cast<unsigned>(__builtin_ctzll(ends));
            ends &= ends - 1;
            const std::uint32_t v = level::of_small(value[red], value[green], value[blue]);
            std::memcpy(out, level::text.bytes[v], 4);
            out += level::text.length[v];
        }
    } while (count != 0);
    pixels.out = out;
    pixels.column = column;
    return blue;
}

// Takes the numbers that end at the set bits of ends, all of three digits
// at most, a whole pixel at a time where it can; false once the image is
// whole. When whole pixels were taken and one or two numbers are left, they
// are left for the next block, which then starts right after the last pixel
// taken (at byte resume of this one), so that blocks keep to whole pixels.
KERNEL_TARGET inline bool take_short(std::uint64_t ends, const std::uint16_t* value,
                                     samples::Pixels& pixels, unsigned& resume)
{
    if (pixels.starts_whole_pixel()) {
        unsigned count = ones(ends) / 3;
        // No more than the image has left; a division only near its end.
        if (pixels.limit - pixels.samples < 3u * count)
            count = static_cast<unsigned>(pixels.whole_pixels_left());
        if (count != 0) {
            const unsigned blue = take_pixels(ends, value, pixels, count);
            if (!pixels.open())
                return false;
            if (ends != 0) {
                resume = blue + 1;
                return true;
            }
        }
    }
    for (; ends != 0; ends &= ends - 1)
        if (!pixels.take(value[__builtin_ctzll(ends)]))
            return false;
    return true;
}

// The same for a block that also holds longer numbers (the set bits of
// longs are their fourth digits and on), which are read from their first
// digit; false once the image is whole or a number is too large.
KERNEL_TARGET inline bool take_any(std::uint64_t ends, std::uint64_t digits, std::uint64_t longs,
                                   const unsigned char* p, const std::uint16_t* value,
                                   samples::Pixels& pixels, Chunk& c)
{
    const std::uint64_t starts = digits & ~(digits << 1);
    while (ends != 0) {
        const auto at = static_cast<unsigned>(__builtin_ctzll(ends));
        ends &= ends - 1;
        std::uint32_t v = value[at];
        if ((longs >> at & 1) != 0) {
            const std::uint64_t before = starts & numbers::first_bits(at + 1);
            const unsigned char* q = p + (63 - __builtin_clzll(before));
            if (!samples::read_number(q, v)) {
                c.error = Outcome::malformed;
                return false;
            }
        }
        if (!pixels.take(v))
            return false;
    }
    return true;
}

// Reads a block only of digits and whitespace from its masks and any other
// through the general step. At the top of the loop the byte before p never
// belongs to a number still to be read, so digits shifted in from outside a
// block count as none. A block is read up to its last byte that is no digit,
// and the next one starts right after that byte; a block of 64 digits goes
// to the general step. Whole pixels may end a block early (take_short).
KERNEL_TARGET void walk(Chunk& c)
{
    samples::Pixels pixels(c);
    const unsigned char* p;
    bool open = samples::start(c, p);
    const unsigned char* const end = c.end;
    Block b;
    unsigned rest = 0;  // blocks left to the walk before fast is tried again
    while (open && p < end) {
        // Where fast read nothing, the next few blocks are irregular too, most
        // likely: trying it before each would only add its look at them.
        if (rest != 0)
            --rest;
        else if (!fast(p, end, pixels))
            rest = 4;
        const auto n = static_cast<std::size_t>(end - p);
        scan(p, b);
        const std::uint64_t valid = numbers::first_bits(n);
        const std::uint64_t no_digit = ~b.digit;
        const std::uint64_t other = b.other & valid;
        if (other != 0 || no_digit == 0) {
            // The general step reads on up to and past the first such byte
            // (a comment it skips, a stray byte it refuses), without a scan
            // for every sample before it.
            const unsigned char* const past =
                p + (other != 0 ? __builtin_ctzll(other) + 1 : 1);
            do
                open = samples::general_step(p, end, pixels, c);
            while (open && p < past);
            continue;
        }
        // The chunk's numbers here end before byte r, which is no digit: the
        // first such byte from the chunk's last byte in the block on, or,
        // where digits from before that byte run on past the block, the
        // block's last one before them. Bytes past the chunk's end are
        // looked at only to end its last number.
        const unsigned last = n < numbers::block ? static_cast<unsigned>(n) - 1 : 63;
        const std::uint64_t after = no_digit >> last;
        const unsigned r = after != 0 ? last + static_cast<unsigned>(__builtin_ctzll(after))
                                      : 63 - static_cast<unsigned>(__builtin_clzll(no_digit));
        const std::uint64_t digits = b.digit & ((std::uint64_t{1} << r) - 1);  // r < 64
        const std::uint64_t ends = digits & ~(digits >> 1);
        const std::uint64_t longs = digits & digits << 1 & digits << 2 & digits << 3;
        unsigned resume = r + 1;
        open = longs == 0 ? take_short(ends, b.value, pixels, resume)
                          : take_any(ends, digits, longs, p, b.value, pixels, c);
        p += resume;
    }
    pixels.close(c);
}
