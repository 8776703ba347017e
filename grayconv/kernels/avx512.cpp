// The kernel for processors with AVX-512 F, BW, VBMI and VNNI: the SIMD walk
// (walk.hpp), with the chain-free kernel's way of reading plain blocks
// (chain_free.cpp) made wider. A block of 64 bytes is one register, and
// plain blocks go through two stages, each over many numbers at once:
//   - numbers: a number of up to three digits ends at most once in each
//     pair of bytes, as its last digit is followed by a byte that is no
//     digit. One two-table byte permute lays out the hundreds, tens and
//     units of the number ending in each of the 32 pairs as the bytes of a
//     32-bit lane, which one multiply-add of bytes turns into its value; a
//     compress of 32-bit lanes by the pairs that hold an end puts the
//     values in order. Compressing bytes or 16-bit words would need VBMI2,
//     which not every such processor has;
//   - levels and text, 16 pixels at a time: byte permutes put the samples
//     of each pixel side by side, two multiply-adds of words weight them
//     and a single-precision multiplication divides them by 1000 (as in the
//     chain-free kernel), then the digits of each level come from two 16-bit
//     multiplications and a byte shuffle picked by which levels have two or
//     three digits packs each group of four levels.
// Only blocks of digits and whitespace with no number of four digits or
// more go this way; every other block, the end of a chunk and the end of the
// image are left to the walk, which knows every rule.
//
// Only the functions below that carry KERNEL_TARGET use AVX-512, BMI1, BMI2
// and POPCNT, and all of them have internal linkage; the file is built with
// the baseline's flags, so the shared inline functions it inlines are
// compiled for the baseline wherever they are kept.
#include "table.hpp"

#if GRAYCONV_X86_KERNELS

// GCC 12's AVX-512 intrinsics start some results from a deliberately
// undefined value, which its own flow analysis then reports as maybe
// uninitialized where they are inlined; the report is about the header, and
// silenced for it alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif

#include "packs.hpp"
#include "samples.hpp"
#include "x86_features.hpp"

namespace {

#define KERNEL_TARGET \
    __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni,bmi,bmi2,popcnt")))

struct Block {
    std::uint64_t digit, other;
    alignas(64) std::uint16_t value[64];
};

// The byte indices the permutes below use, 64 to a row.
struct Indices {
    // Byte i: i - 1, the byte before; byte 0 is cleared where it is used.
    alignas(64) unsigned char before[64];
    // The words (one[i], two[i - 1]) for i from 0 to 31 and from 32 to 63,
    // from the tables (one, two): byte 2k is one[k], 2k + 1 is two[k - 1].
    alignas(64) unsigned char pairs[2][64];
    // For the numbers of the pairs 16 h to 16 h + 15 of a block: the
    // hundreds, tens and units of the number that ends at the first byte of
    // pair j, from the tables (digits, leading), as the bytes of lane j; 1
    // is added to each where the number ends at the pair's second byte.
    alignas(64) unsigned char numbers[2][64];
    // 32 samples of 32 bits as words.
    alignas(64) unsigned char narrow[64];
    // From 48 samples as words: lane k is (red, green) of pixel k, and
    // (blue, anything) of it.
    alignas(64) unsigned char red_green[64];
    alignas(64) unsigned char blue[64];
    constexpr Indices() : before(), pairs(), numbers(), narrow(), red_green(), blue()
    {
        for (unsigned i = 0; i < 64; ++i)
            before[i] = static_cast<unsigned char>((i + 63) % 64);
        for (unsigned h = 0; h < 2; ++h)
            for (unsigned k = 0; k < 32; ++k) {
                const unsigned i = 32 * h + k;
                pairs[h][2 * k] = static_cast<unsigned char>(i);
                pairs[h][2 * k + 1] = static_cast<unsigned char>(64 + (i + 63) % 64);
            }
        // The tables are 128 bytes, digits first, and an index is taken
        // modulo 128. The last two bytes of the leading digits are those of
        // the block before, which a number that ends at byte 0 or 1 takes as
        // its hundreds and tens.
        for (unsigned h = 0; h < 2; ++h)
            for (unsigned j = 0; j < 16; ++j) {
                const unsigned e = 32 * h + 2 * j;  // the pair's first byte
                numbers[h][4 * j] = static_cast<unsigned char>(64 + (e + 62) % 64);
                numbers[h][4 * j + 1] = static_cast<unsigned char>(e == 0 ? 127 : e - 1);
                numbers[h][4 * j + 2] = static_cast<unsigned char>(e);
                numbers[h][4 * j + 3] = 0;
            }
        for (unsigned k = 0; k < 32; ++k) {
            narrow[2 * k] = static_cast<unsigned char>(4 * k);
            narrow[2 * k + 1] = static_cast<unsigned char>(4 * k + 1);
        }
        for (unsigned k = 0; k < 16; ++k)
            for (unsigned b = 0; b < 4; ++b) {
                red_green[4 * k + b] = static_cast<unsigned char>(6 * k + b);
                blue[4 * k + b] = static_cast<unsigned char>(6 * k + 4 + b % 2);
            }
    }
};

constexpr Indices indices{};

KERNEL_TARGET inline __m512i row(const unsigned char (&bytes)[64])
{
    return _mm512_load_si512(bytes);
}

// The digits among 64 bytes, with their values (v - '0') in d, and the
// bytes that are digits or whitespace. A byte is whitespace where it equals
// the entry its low four bits pick in a table of the whitespace bytes (zero
// where none has them; a byte with its top bit set picks zero too).
KERNEL_TARGET inline __mmask64 digits_of(__m512i v, __m512i& d)
{
    d = _mm512_sub_epi8(v, _mm512_set1_epi8('0'));
    return _mm512_cmple_epu8_mask(d, _mm512_set1_epi8(9));
}

KERNEL_TARGET inline __mmask64 known_of(__m512i v, __mmask64 digit)
{
    const __m512i spaces = _mm512_broadcast_i32x4(
        _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0));
    return digit | _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(spaces, v), v);
}

// What the walk reads a block with: all 64 bytes at once. The byte before
// each is a permute away, and the three-digit value 10 x two[i - 1] +
// one[i] is a multiply-add of the byte pairs another permute makes.
KERNEL_TARGET inline void scan(const unsigned char* p, Block& b)
{
    const __m512i v = _mm512_loadu_si512(p);
    __m512i d;
    const __mmask64 digit = digits_of(v, d);
    b.digit = digit;
    b.other = ~known_of(v, digit);
    const __m512i one = _mm512_maskz_mov_epi8(digit, d);
    const __m512i one_before =
        _mm512_maskz_permutexvar_epi8(~std::uint64_t{1}, row(indices.before), one);
    // Products of bytes below 10 by 10 do not carry into the next byte.
    const __m512i two =
        _mm512_maskz_add_epi8(digit, one, _mm512_mullo_epi16(one_before, _mm512_set1_epi16(10)));
    const __m512i weights = _mm512_set1_epi16(10 << 8 | 1);
    const __m512i low =
        _mm512_maskz_permutex2var_epi8(~std::uint64_t{2}, one, row(indices.pairs[0]), two);
    const __m512i high = _mm512_permutex2var_epi8(one, row(indices.pairs[1]), two);
    _mm512_store_si512(b.value, _mm512_maddubs_epi16(low, weights));
    _mm512_store_si512(b.value + 32, _mm512_maddubs_epi16(high, weights));
}

KERNEL_TARGET inline unsigned ones(std::uint64_t x)
{
    return static_cast<unsigned>(__builtin_popcountll(x));
}

// Writes the values of the numbers that end at the set bits of ends, in the
// block whose digit values are d, to out; returns how many. digits holds
// their digits and no others, none of them in a run of more than three;
// carried, which only bits 62 and 63 may have, the digits of the block
// before whose values, in before, lead a number that ends at byte 0 or 1.
// The values are 32 bits each, and 16 are stored for each half of the
// block: out needs room for 16 more than are returned.
KERNEL_TARGET inline unsigned numbers_of_block(__m512i d, __m512i before, std::uint64_t digits,
                                               std::uint64_t ends, std::uint64_t carried,
                                               std::uint32_t* out)
{
    // The digits, and those a digit follows: the hundreds and tens of
    // numbers, never their units. The block's own digits at bytes 62 and 63
    // lead no number that ends in it.
    const __m512i one = _mm512_maskz_mov_epi8(digits, d);
    const std::uint64_t own = digits & digits >> 1 & ~(std::uint64_t{3} << 62);
    const __m512i leading = _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(own, d), carried, before);
    // The pairs whose number ends at their second byte, and those with an
    // end at all.
    const auto odd = static_cast<std::uint32_t>(_pext_u64(ends, 0xaaaaaaaaaaaaaaaau));
    const auto any = static_cast<std::uint32_t>(_pext_u64(ends | ends >> 1, 0x5555555555555555u));
    const __m512i step = _mm512_set1_epi32(0x00010101);
    const __m512i weights = _mm512_set1_epi32(0x00010a64);  // 100, 10, 1, 0
    const __m512i zero = _mm512_setzero_si512();
    __m512i at = row(indices.numbers[0]);
    at = _mm512_mask_add_epi32(at, static_cast<__mmask16>(odd), at, step);
    const __m512i low =
        _mm512_dpbusd_epi32(zero, _mm512_permutex2var_epi8(one, at, leading), weights);
    at = row(indices.numbers[1]);
    at = _mm512_mask_add_epi32(at, static_cast<__mmask16>(odd >> 16), at, step);
    const __m512i high =
        _mm512_dpbusd_epi32(zero, _mm512_permutex2var_epi8(one, at, leading), weights);
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(static_cast<__mmask16>(any), low));
    const unsigned first = ones(ends & 0xffffffffu);
    _mm512_storeu_si512(out + first,
                        _mm512_maskz_compress_epi32(static_cast<__mmask16>(any >> 16), high));
    return ones(ends);
}

#include "avx512_levels.hpp"

// Reads blocks of 64 bytes that lie in the chunk, hold only digits and
// whitespace and no number of four digits or more, while the image has more
// than a block's numbers (32) left: the numbers that end in a block are
// taken, with the digits of one that began in the block before. The blocks
// follow each other, so that where the next one starts never waits for what
// this one holds. The samples are gathered a batch at a time, then taken 16
// pixels at a time; those left over when no block can be read are taken one
// at a time, so that the walk goes on from any place in a pixel. A block
// and the byte after it are in the chunk. The walk goes on at the first
// digit of a number that no block read whole. False when it read none.
KERNEL_TARGET inline bool fast(const unsigned char*& p, const unsigned char* end,
                               samples::Pixels& pixels)
{
    constexpr std::uint64_t most = 32;
    // Samples are gathered after those left from the batch before (fewer
    // than 48) while there are no more than keep. A block adds 32 at most
    // and stores 16 past them; what is left after a batch is moved to the
    // front as 48 samples.
    constexpr unsigned keep = 464, room = keep + 32 + 48;
    alignas(64) std::uint32_t sample[room];
    const unsigned char* const from = p;
    const unsigned char* resume = p;  // where the walk goes on
    unsigned have = 0;
    std::uint64_t left = pixels.limit - pixels.samples;  // less those gathered
    // The digit values of the block before; how many of its last bytes are
    // digits of a number that runs on into the next block, and those of
    // them among its last two bytes.
    __m512i before = _mm512_setzero_si512();
    unsigned run_before = 0;
    std::uint64_t carried = 0;
    bool more = true;
    while (more) {
        while (have <= keep && end - p > 64 && left > most) {
            const __m512i v = _mm512_loadu_si512(p);
            __m512i d;
            const __mmask64 digit_mask = digits_of(v, d);
            const std::uint64_t digit = digit_mask;
            const std::uint64_t known = known_of(v, digit_mask);
            // No number of four digits or more, in the block or with the
            // run_before digits of the block before; so the block has a
            // byte that is no digit. These tests, which plain input hardly
            // ever fails, are the only branches on what a block holds: which
            // of its numbers cross its edges is worked out without one, as
            // it changes from block to block at random.
            const std::uint64_t runs = digit & digit << 1 & digit << 2 & digit << 3;
            if ((~known | runs) != 0 || run_before + _tzcnt_u64(~digit) > 3) {
                more = false;
                break;
            }
            const std::uint64_t next = numbers::is_digit(p[64]);
            const unsigned run =
                static_cast<unsigned>(__builtin_clzll(~digit)) & (0u - static_cast<unsigned>(next));
            const std::uint64_t ends = digit & ~(digit >> 1 | next << 63);
            const unsigned added = numbers_of_block(d, before, digit, ends, carried, sample + have);
            have += added;
            left -= added;
            resume = p + 64 - run;
            p += 64;
            before = d;
            run_before = run;
            carried = digit & std::uint64_t{3} << 62 & (0 - (next & digit >> 63));
        }
        if (have <= keep)
            more = false;
        unsigned used = 0;
        // A pixel the walk began is finished first, a sample at a time.
        while (!pixels.starts_whole_pixel() && used < have)
            pixels.take(sample[used++]);
        for (; have - used >= 48; used += 48)
            take_16(sample + used, pixels);
        if (!more) {
            for (; used < have; ++used)
                pixels.take(sample[used]);
            break;
        }
        // Fewer than 48 are left, 192 bytes at most, from more than 192
        // bytes further on: the copy does not overlap.
        std::memcpy(sample, sample + used, 48 * sizeof sample[0]);
        have -= used;
    }
    p = resume;
    return p != from;
}

#include "walk.hpp"

}  // namespace

void kernel::avx512::convert(Chunk& c) { walk(c); }

bool kernel::avx512::runs() { return x86::features().avx512; }

#endif
