// The kernel for processors with AVX2, BMI1, BMI2 and POPCNT: the SIMD walk
// (walk.hpp), with a way of reading plain blocks in which no step waits for
// the one before it, where the baseline's kernel (sse2.cpp) takes each number
// from the end of the one before. It works in three stages, each over many
// numbers at once:
//   - numbers: each 8 bytes of a block own the numbers whose last digit lies
//     in them. The digit mask of those 8 bytes and the 2 before them picks a
//     byte shuffle that lays up to four numbers out as digits in fixed
//     places, and one multiply-add makes their values. Where they go in a
//     list of samples is the count of numbers the steps before ended, which
//     one multiplication gives for all eight steps at once;
//   - levels, 16 pixels at a time, by multiply-adds and a single-precision
//     division;
//   - text, 16 levels at a time: digits by multiplication, and a byte
//     shuffle picked by which levels have two or three digits packs each
//     group of four levels.
// Only blocks of digits and whitespace with no number of four digits or
// more go this way; every other block, the end of a chunk and the end of the
// image are left to the walk, which knows every rule.
//
// Only the functions below that carry KERNEL_TARGET use AVX2, BMI1, BMI2 and
// POPCNT, and all of them have internal linkage; the file is built with the
// baseline's flags, so the shared inline functions it inlines are compiled
// for the baseline wherever they are kept.
#include "table.hpp"

#if GRAYCONV_X86_KERNELS

#include <immintrin.h>

#include "packs.hpp"
#include "samples.hpp"
#include "steps.hpp"
#include "x86_features.hpp"

namespace {

#define KERNEL_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

struct Block {
    std::uint64_t digit, other;
    alignas(32) std::uint16_t value[64];
};

// The digits among 32 bytes, as byte masks (0xff where it is one), and the
// bytes that are digits or whitespace. A byte is whitespace where it equals
// the entry its low four bits pick in a table of the whitespace bytes (zero
// where none has them; a byte with its top bit set picks zero too).
KERNEL_TARGET inline __m256i digit_bytes(__m256i v)
{
    const __m256i d = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d);
}

KERNEL_TARGET inline __m256i known_bytes(__m256i v, __m256i is_digit)
{
    const __m256i spaces = _mm256_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f',
                                            '\r', 0, 0, ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n',
                                            '\v', '\f', '\r', 0, 0);
    return _mm256_or_si256(is_digit, _mm256_cmpeq_epi8(_mm256_shuffle_epi8(spaces, v), v));
}

// The byte before each of x's, the first taken from the last of before:
// the lanes are joined as [before's high half, x's low half] first, since
// alignr shifts within 128-bit lanes.
KERNEL_TARGET inline __m256i bytes_before(__m256i x, __m256i before)
{
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(before, x, 0x21), 15);
}

// The mask of the bytes of m that are set, moved up to byte i of a block.
KERNEL_TARGET inline std::uint64_t bits(__m256i m, unsigned i)
{
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(m))) << i;
}

// What the walk reads a block with: thirty-two bytes at a time, as the SSE2
// kernel does sixteen.
KERNEL_TARGET inline void scan(const unsigned char* p, Block& b)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ten = _mm256_set1_epi16(10);
    __m256i digit_before = zero, pair_before = zero;
    std::uint64_t digit = 0, known = 0;
    for (unsigned i = 0; i < 64; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i is_digit = digit_bytes(v);
        digit |= bits(is_digit, i);
        known |= bits(known_bytes(v, is_digit), i);

        const __m256i one = _mm256_and_si256(_mm256_sub_epi8(v, _mm256_set1_epi8('0')), is_digit);
        const __m256i two = _mm256_and_si256(
            _mm256_add_epi8(one, _mm256_mullo_epi16(bytes_before(one, digit_before), ten)),
            is_digit);
        // The three-digit value 10 x two_before + one as 16 bits, from byte
        // pairs (one, two_before) interleaved within each 128-bit lane, then
        // the lanes put back in the order of the bytes.
        const __m256i two_before = bytes_before(two, pair_before);
        const __m256i weights = _mm256_set1_epi16(10 << 8 | 1);
        const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(one, two_before), weights);
        const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(one, two_before), weights);
        _mm256_store_si256(reinterpret_cast<__m256i*>(b.value + i),
                           _mm256_permute2x128_si256(low, high, 0x20));
        _mm256_store_si256(reinterpret_cast<__m256i*>(b.value + i + 16),
                           _mm256_permute2x128_si256(low, high, 0x31));
        digit_before = one;
        pair_before = two;
    }
    b.digit = digit;
    b.other = ~known;
}

KERNEL_TARGET inline unsigned ones(std::uint64_t x)
{
    return static_cast<unsigned>(__builtin_popcountll(x));
}

// What a block's loads read, and the byte after it, lie within its first
// 80 bytes.
constexpr std::ptrdiff_t block_reach = 80;

// numbers_of_block loads a block's bytes afresh, from where it starts.
struct Bytes {
    const unsigned char* p;
};

// The mask of the digits of the 64 bytes at p; false where one of them is
// neither a digit nor whitespace. What the three stages check a block with.
KERNEL_TARGET inline bool classify(const unsigned char* p, Bytes& b, std::uint64_t& digit)
{
    b.p = p;
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i low_digit = digit_bytes(low), high_digit = digit_bytes(high);
    const __m256i all = _mm256_and_si256(known_bytes(low, low_digit), known_bytes(high, high_digit));
    digit = bits(low_digit, 0) | bits(high_digit, 32);
    return _mm256_movemask_epi8(all) == -1;
}

using kernel::packs;

// Loads the 16 bytes at a into the low lane and those at b into the high.
KERNEL_TARGET inline __m256i lanes(const void* a, const void* b)
{
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(a))),
        _mm_loadu_si128(static_cast<const __m128i*>(b)), 1);
}

// Writes the values of the numbers that end at the set bits of ends, in the
// 64 bytes at p, to out; returns how many. digits holds their digits and no
// others, none of them in a run of more than three. Two steps go through
// each AVX2 register, one in each lane. Where a step's values go is the
// count of the numbers that end in the steps before it: the byte counts of
// ends, summed by one multiplication. Each step stores eight values, of
// which those past its count are overwritten by the next step's or left
// unused; out needs room for seven more than are returned, and those up to
// the fourth past them are always written. The 2 bytes before p are loaded
// but, their bits being clear, never used.
KERNEL_TARGET inline unsigned numbers_of_block(const Bytes& b, std::uint64_t digits,
                                               std::uint64_t ends, std::uint16_t* out)
{
    const unsigned char* const p = b.p;
    // Bits 4 to 13 of the digit mask turned by 6 - 8 s are those of step s
    // and the 2 bytes before it, and as they stand they are its entry's
    // offset in the table; for step 0, those before the block are clear.
    const std::uint64_t turned = digits << 6 | digits >> 58;
    const auto* const table = reinterpret_cast<const unsigned char*>(kernel::steps.shuffle);
    const auto step_entry = [turned, table](unsigned s) {
        const std::uint64_t at = s == 0 ? turned : turned >> (8 * s) | turned << (64 - 8 * s);
        return table + (at & (s == 0 ? 0x3fc0u : 0x3ff0u));
    };
    // Byte s (x86 being little-endian): the numbers that end in the steps
    // before step s. Stored, so that each step loads its byte rather than
    // shifting it out of a register.
    const std::uint64_t sums = numbers::byte_counts(ends) * 0x0101010101010101u;
    alignas(16) unsigned char before[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(before),
                    _mm_cvtsi64_si128(static_cast<long long>(sums << 8)));
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i weights = _mm256_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 100, 0, 100, 0, 100, 0,
                                             100, 0, 10, 1, 10, 1, 10, 1, 10, 1, 100, 0, 100, 0,
                                             100, 0, 100, 0);
    for (unsigned s = 0; s < 8; s += 2) {
        const __m256i x = _mm256_sub_epi8(lanes(p + 8 * s - 2, p + 8 * s + 6), zero);
        const __m256i placed = _mm256_shuffle_epi8(x, lanes(step_entry(s), step_entry(s + 1)));
        // Words 10 t + u of each number, then 100 h; their sums.
        const __m256i parts = _mm256_maddubs_epi16(placed, weights);
        const __m256i values = _mm256_add_epi16(parts, _mm256_srli_si256(parts, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + before[s]),
                         _mm256_castsi256_si128(values));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + before[s + 1]),
                         _mm256_extracti128_si256(values, 1));
    }
    return static_cast<unsigned>(sums >> 56);
}

#include "chain_free_levels.hpp"

#include "step_blocks.hpp"
#include "walk.hpp"

}  // namespace

void kernel::chain_free::convert(Chunk& c) { walk(c); }

bool kernel::chain_free::runs() { return x86::features().avx2_bmi2; }

#endif
