// The kernel for aarch64, whose ASIMD (NEON) every such processor has: the
// SIMD walk (walk.hpp), with plain blocks read in the three stages of the
// chain-free kernel (chain_free.cpp), none of which waits from pixel to
// pixel:
//   - numbers: each 8 bytes of a block own the numbers whose last digit lies
//     in them; the digit mask of those 8 bytes and the 2 before them picks a
//     byte table look-up (tbl) that lays up to four numbers out as digits in
//     fixed places, and two widening multiply-adds and a pairwise add make
//     their values. Where they go in a list of samples is the count of
//     numbers the steps before ended, one population count (cnt) and one
//     multiplication for all eight steps;
//   - levels, 16 pixels at a time: a de-interleaving load puts red, green
//     and blue apart, widening multiply-adds weigh them, and a multiply-high
//     divides by 1000;
//   - text, 16 levels at a time: digits by multiply-highs, and a look-up
//     picked by how many digits each level has packs each group of four.
// Bytes are told apart by the tests of the NEON classification, and their
// masks made as it makes them, by pairwise adds (numbers.hpp).
//
// Only blocks of digits and whitespace with no number of four digits or
// more go this way; every other block, the end of a chunk and the end of the
// image are left to the walk, which knows every rule. The lanes of a vector
// are taken as a little-endian processor lays them out in memory, so the
// kernel exists only there (rows.hpp).
#include "table.hpp"

#if GRAYCONV_NEON_KERNELS

#include <arm_neon.h>

#include "packs.hpp"
#include "samples.hpp"
#include "steps.hpp"

#ifndef GRAYCONV_NEON_CLASSES
#error "the NEON kernel reads its blocks with the tests of the NEON classification (numbers.hpp)"
#endif

namespace {

#define KERNEL_TARGET

struct Block {
    std::uint64_t digit, other;
    alignas(16) std::uint16_t value[64];
};

// What the walk reads a block with: sixteen bytes at a time, the value of
// the number of up to three digits that ends at each byte made as the SSE2
// kernel makes it (sse2.cpp).
inline void scan(const unsigned char* p, Block& b)
{
    const uint8x16_t zero = vdupq_n_u8(0);
    uint8x16_t digit[4], known[4];
    uint8x16_t digit_before = zero, pair_before = zero;
#pragma GCC unroll 4
    for (unsigned i = 0; i < 4; ++i) {
        const uint8x16_t v = vld1q_u8(p + 16 * i);
        const uint8x16_t d = vsubq_u8(v, vdupq_n_u8('0'));
        digit[i] = numbers::digit_bytes(v);
        known[i] = vorrq_u8(digit[i], numbers::space_bytes(v));
        // One digit, two (below 100, still a byte) and three (16 bits).
        const uint8x16_t one = vandq_u8(d, digit[i]);
        const uint8x16_t two = vandq_u8(
            vmlaq_u8(one, vextq_u8(digit_before, one, 15), vdupq_n_u8(10)), digit[i]);
        const uint8x16_t two_before = vextq_u8(pair_before, two, 15);
        vst1q_u16(b.value + 16 * i, vmlal_u8(vmovl_u8(vget_low_u8(one)),
                                             vget_low_u8(two_before), vdup_n_u8(10)));
        vst1q_u16(b.value + 16 * i + 8,
                  vmlal_high_u8(vmovl_high_u8(one), two_before, vdupq_n_u8(10)));
        digit_before = one;
        pair_before = two;
    }
    std::uint64_t is_known;
    numbers::bit_masks(digit, known, b.digit, is_known);
    b.other = ~is_known;
}

inline unsigned ones(std::uint64_t x) { return vaddv_u8(vcnt_u8(vcreate_u8(x))); }

// A block and the byte after it are loaded.
constexpr std::ptrdiff_t block_reach = 65;

struct Bytes {
    uint8x16_t less_zero[4];  // the block's bytes less '0'
};

// The 64 bytes at p less '0', and the mask of their digits; false where one
// of them is neither a digit nor whitespace. What the three stages read a
// block with.
inline bool classify(const unsigned char* p, Bytes& b, std::uint64_t& digit)
{
    uint8x16_t (&less_zero)[4] = b.less_zero;
    uint8x16_t is_digit[4];
    uint8x16_t known = vdupq_n_u8(0xff);
#pragma GCC unroll 4
    for (unsigned i = 0; i < 4; ++i) {
        const uint8x16_t v = vld1q_u8(p + 16 * i);
        less_zero[i] = vsubq_u8(v, vdupq_n_u8('0'));
        is_digit[i] = numbers::digit_bytes(v);
        known = vandq_u8(known, vorrq_u8(is_digit[i], numbers::space_bytes(v)));
    }
    if (vminvq_u8(known) != 0xff)
        return false;
    const uint8x16_t all = numbers::quarter_bits(is_digit);
    digit = vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(all, all)), 0);
    return true;
}

using kernel::packs;

// Writes the values of the numbers that end at the set bits of ends, in the
// 64 bytes given less '0', to out; returns how many. digits holds their
// digits and no others, none of them in a run of more than three. Where a
// step's values go is the count of the numbers that end in the steps before
// it: the counts of the bytes of ends, summed and doubled into bytes by one
// multiplication, as that is the byte offset of the values. Each
// step stores eight values, of which those past its count are overwritten by
// the next step's or left unused; out needs room for seven more than are
// returned. The 2 bytes before the block are taken as zero, and their bits
// are clear.
inline unsigned numbers_of_block(const Bytes& b, std::uint64_t digits, std::uint64_t ends,
                                 std::uint16_t* out)
{
    const uint8x16_t (&less_zero)[4] = b.less_zero;
    // Byte s: twice the numbers that end in steps 0 to s, 64 at most.
    const std::uint64_t sums =
        vget_lane_u64(vreinterpret_u64_u8(vcnt_u8(vcreate_u8(ends))), 0) * 0x0202020202020202u;
    char* const bytes_out = reinterpret_cast<char*>(out);
    const uint8x8_t tens = {10, 1, 10, 1, 10, 1, 10, 1};
    const uint8x16_t hundreds = {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 100, 0, 100, 0};
    const uint8x16_t zero = vdupq_n_u8(0);
    // Step s reads bytes 8 s - 2 to 8 s + 7: the even steps from two vectors,
    // the odd ones from one.
    const auto step = [&](unsigned s, uint8x16_t bytes) {
        const std::uint64_t mask = s == 0 ? (digits & 0xff) << 2 : digits >> (8 * s - 2) & 0x3ff;
        const uint8x16_t placed = vqtbl1q_u8(bytes, vld1q_u8(kernel::steps.shuffle[mask]));
        // 10 t and u of each number, then 100 h added to 10 t; their sums.
        const uint16x8_t parts =
            vmlal_high_u8(vmull_u8(vget_low_u8(placed), tens), placed, hundreds);
        const unsigned before = s == 0 ? 0 : static_cast<unsigned>(sums >> (8 * s - 8) & 0xff);
        vst1q_u16(reinterpret_cast<std::uint16_t*>(bytes_out + before), vpaddq_u16(parts, parts));
    };
    step(0, vextq_u8(zero, less_zero[0], 14));
    step(1, vextq_u8(less_zero[0], less_zero[0], 6));
    step(2, vextq_u8(less_zero[0], less_zero[1], 14));
    step(3, vextq_u8(less_zero[1], less_zero[1], 6));
    step(4, vextq_u8(less_zero[1], less_zero[2], 14));
    step(5, vextq_u8(less_zero[2], less_zero[2], 6));
    step(6, vextq_u8(less_zero[2], less_zero[3], 14));
    step(7, vextq_u8(less_zero[3], less_zero[3], 6));
    return static_cast<unsigned>(sums >> 57);
}

#include "neon_levels.hpp"

#include "step_blocks.hpp"
#include "walk.hpp"

}  // namespace

void kernel::neon::convert(Chunk& c) { walk(c); }

// ASIMD is part of every aarch64 processor.
bool kernel::neon::runs() { return true; }

#endif
