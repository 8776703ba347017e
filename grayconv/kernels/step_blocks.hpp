// How the kernels that take a block's numbers in eight steps (chain_free.cpp,
// neon.cpp) read plain blocks, written once and compiled into each of their
// files (no include guard: it is included once per file, inside that file's
// anonymous namespace, before walk.hpp). The including file first defines,
// besides what walk.hpp asks for,
//   block_reach: how many bytes from a block's start its loads read, all of
//     which must lie in the chunk;
//   struct Bytes: what classify keeps of a block for numbers_of_block;
//   KERNEL_TARGET bool classify(const unsigned char* p, Bytes& b,
//     std::uint64_t& digit): the mask of the digits of the 64 bytes at p,
//     false where one of them is neither a digit nor whitespace;
//   KERNEL_TARGET unsigned numbers_of_block(const Bytes& b,
//     std::uint64_t digits, std::uint64_t ends, std::uint16_t* out): writes
//     the values of the numbers that end at the set bits of ends to out,
//     storing up to seven more, and returns how many;
//   KERNEL_TARGET void take_16(const std::uint16_t* s,
//     samples::Pixels& pixels): takes the 16 whole pixels whose samples are
//     at s, and may read s[48] and s[49] too.

// Reads blocks of 64 bytes that lie in the chunk, hold only digits and
// whitespace and no number of four digits or more, while the image has more
// than a block's numbers (32) left: the numbers that end in a block are
// taken, one whose digits run on past it is left for the next block, which
// starts at its first digit. The samples are gathered and taken 16 pixels
// at a time; those left over when no block can be read are taken one at a
// time, so that the walk goes on from any place in a pixel. False when it
// read none.
KERNEL_TARGET inline bool fast(const unsigned char*& p, const unsigned char* end,
                               samples::Pixels& pixels)
{
    constexpr std::uint64_t most = 32;
    // Samples are gathered from the front; what is left of them (fewer than
    // 48) is moved back there once they pass keep. A block adds 32 at most
    // and stores 7 past them.
    constexpr unsigned keep = 432, room = 512;
    const unsigned char* const from = p;
    alignas(32) std::uint16_t sample[room];
    unsigned have = 0, used = 0;
    std::uint64_t left = pixels.limit - pixels.samples;  // less those gathered
    bool whole = pixels.starts_whole_pixel();
    while (end - p >= block_reach && left > most) {
        Bytes bytes;
        std::uint64_t digit;
        if (!classify(p, bytes, digit))
            break;
        std::uint64_t taken = digit;
        unsigned length = 64;
        if (numbers::is_digit(p[64])) {
            // The number across the block's end, if any, from its first digit.
            const std::uint64_t no_digit = ~digit;
            if (no_digit == 0)
                break;
            const auto last = static_cast<unsigned>(63 - __builtin_clzll(no_digit));
            taken = digit & ((std::uint64_t{1} << last) - 1);
            length = last + 1;
        }
        if ((taken & taken << 1 & taken << 2 & taken << 3) != 0)
            break;
        const unsigned added =
            numbers_of_block(bytes, taken, taken & ~(taken >> 1), sample + have);
        have += added;
        left -= added;
        p += length;
        // A pixel the walk began is finished first, a sample at a time.
        if (!whole) {
            while (!pixels.starts_whole_pixel() && used < have)
                pixels.take(sample[used++]);
            whole = pixels.starts_whole_pixel();
        }
        for (; have - used >= 48; used += 48)
            take_16(sample + used, pixels);
        if (have > keep) {
            // Fewer than 48 are left, 96 bytes at most, from more than 96
            // bytes further on: the copy does not overlap. It takes the
            // written samples after them too, which the next pixels read.
            std::memcpy(sample, sample + used, 96);
            have -= used;
            used = 0;
        }
    }
    for (; used < have; ++used)
        pixels.take(sample[used]);
    return p != from;
}
