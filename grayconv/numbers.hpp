// Finding numbers in bytes.
//
// The pixels of a P3 file are unsigned decimals between whitespace and "#"
// comments, which run to the end of their line. Bytes are classified 64 at a
// time into bit masks (bit i for byte i), the first n of them counting (the
// bytes past them must be readable): with SSE2 on x86-64 and ASIMD (NEON)
// on aarch64, where each is always present, and with a plain loop everywhere
// else or when the build asks for it (GRAYCONV_PORTABLE). A number starts at a digit outside a
// comment whose byte before is no digit; counting those starts needs nothing
// but masks, shifts and population counts.
#pragma once

#include <cstddef>
#include <cstdint>

// The SIMD classification of this build, if any. NEON's is taken only on a
// little-endian aarch64 processor, as Linux runs them: it reads the lanes
// of a vector as one lays them out in memory.
#if defined(__SSE2__) && !defined(GRAYCONV_PORTABLE)
#define GRAYCONV_SSE2_CLASSES 1
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN) && \
    !defined(GRAYCONV_PORTABLE)
#define GRAYCONV_NEON_CLASSES 1
#include <arm_neon.h>
#endif

namespace numbers {

// Whitespace as the C library knows it: blank, \t, \n, \v, \f and \r.
inline bool is_space(unsigned c) { return c == ' ' || c - '\t' <= '\r' - '\t'; }
inline bool is_digit(unsigned c) { return c - '0' <= 9; }
inline bool is_line_end(unsigned c) { return c == '\n' || c == '\r'; }

constexpr std::size_t block = 64;

struct Classes {
    std::uint64_t digit;     // '0' to '9'
    std::uint64_t hash;      // '#', which opens a comment outside one
    std::uint64_t line_end;  // '\n' or '\r', which close a comment
    std::uint64_t other;     // anything else but whitespace
};

// The number of set bits in each byte of x, in that byte.
inline std::uint64_t byte_counts(std::uint64_t x)
{
    x -= x >> 1 & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + (x >> 2 & 0x3333333333333333u);
    return (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fu;
}

// The number of set bits. Counted by hand where the baseline may lack an
// instruction for it, as on x86-64, whose builtin would then call into a
// library the program otherwise does without; aarch64 has one (cnt).
inline unsigned popcount(std::uint64_t x)
{
#if defined(__aarch64__)
    return static_cast<unsigned>(__builtin_popcountll(x));
#else
    return static_cast<unsigned>((byte_counts(x) * 0x0101010101010101u) >> 56);
#endif
}

// The mask of the first n bytes of a block.
inline std::uint64_t first_bits(std::size_t n)
{
    return n >= block ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// The classes of the first n bytes of a block, from the masks of its every
// byte (a SIMD classification's): known marks the digits, whitespace and
// "#", and every other byte among the first n is one of no class.
inline Classes first_of(Classes k, std::uint64_t known, std::size_t n)
{
    const std::uint64_t valid = first_bits(n);
    k.digit &= valid;
    k.hash &= valid;
    k.line_end &= valid;
    k.other = ~known & valid;
    return k;
}

// A byte at a time, reading only the first n bytes (at most a block).
inline Classes classify_bytes(const unsigned char* p, std::size_t n)
{
    Classes k{0, 0, 0, 0};
    for (std::size_t i = 0; i < n && i < block; ++i) {
        const unsigned c = p[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (is_digit(c))
            k.digit |= bit;
        else if (c == '#')
            k.hash |= bit;
        else if (!is_space(c))
            k.other |= bit;
        if (is_line_end(c))
            k.line_end |= bit;
    }
    return k;
}

#if defined(GRAYCONV_SSE2_CLASSES)

// The digits and the whitespace among sixteen bytes, as byte masks (0xff
// where it is one); x - lo <= hi - lo as unsigned bytes holds where the
// minimum leaves x alone. The SSE2 kernel reads its blocks with them too.
inline __m128i digit_bytes(__m128i v)
{
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
}

inline __m128i space_bytes(__m128i v)
{
    const __m128i c = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    return _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(4)), c),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
}

// Sixteen bytes at a time.
inline Classes classify(const unsigned char* p, std::size_t n)
{
    Classes k{0, 0, 0, 0};
    std::uint64_t known = 0;
    for (unsigned i = 0; i < block; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i digit = digit_bytes(v);
        const __m128i space = space_bytes(v);
        const __m128i hash = _mm_cmpeq_epi8(v, _mm_set1_epi8('#'));
        const __m128i line_end = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
        const auto bits = [i](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << i;
        };
        k.digit |= bits(digit);
        k.hash |= bits(hash);
        k.line_end |= bits(line_end);
        known |= bits(_mm_or_si128(_mm_or_si128(digit, space), hash));
    }
    return first_of(k, known, n);
}

#elif defined(GRAYCONV_NEON_CLASSES)

// The digits and the whitespace among sixteen bytes, as byte masks (0xff
// where it is one). A byte is whitespace where it equals the entry its low
// four bits pick in a table of the whitespace bytes, each at its own low
// four bits (zero where none has them; NUL picks the blank). The NEON kernel
// reads its blocks with them too.
inline uint8x16_t digit_bytes(uint8x16_t v)
{
    return vcltq_u8(vsubq_u8(v, vdupq_n_u8('0')), vdupq_n_u8(10));
}

inline uint8x16_t space_bytes(uint8x16_t v)
{
    const uint8x16_t spaces = {' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', '\v', '\f', '\r', 0, 0};
    return vceqq_u8(vqtbl1q_u8(spaces, vandq_u8(v, vdupq_n_u8(15))), v);
}

// NEON has no instruction that gathers a bit of each byte of a mask: each
// byte of the four byte masks of 64 bytes is kept as the bit of its place
// among 8, and pairwise adds sum each 8 into a byte, two rounds here.
inline uint8x16_t quarter_bits(const uint8x16_t (&m)[4])
{
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    return vpaddq_u8(vpaddq_u8(vandq_u8(m[0], weights), vandq_u8(m[1], weights)),
                     vpaddq_u8(vandq_u8(m[2], weights), vandq_u8(m[3], weights)));
}

// The bit masks of two sets of four byte masks, 64 bytes each: the third
// round of adds serves both.
inline void bit_masks(const uint8x16_t (&a)[4], const uint8x16_t (&b)[4], std::uint64_t& bits_a,
                      std::uint64_t& bits_b)
{
    const uint64x2_t both = vreinterpretq_u64_u8(vpaddq_u8(quarter_bits(a), quarter_bits(b)));
    bits_a = vgetq_lane_u64(both, 0);
    bits_b = vgetq_lane_u64(both, 1);
}

// Sixteen bytes at a time.
inline Classes classify(const unsigned char* p, std::size_t n)
{
    uint8x16_t digit[4], hash[4], line_end[4], known[4];
#pragma GCC unroll 4
    for (unsigned i = 0; i < 4; ++i) {
        const uint8x16_t v = vld1q_u8(p + 16 * i);
        digit[i] = digit_bytes(v);
        hash[i] = vceqq_u8(v, vdupq_n_u8('#'));
        line_end[i] = vorrq_u8(vceqq_u8(v, vdupq_n_u8('\n')), vceqq_u8(v, vdupq_n_u8('\r')));
        known[i] = vorrq_u8(vorrq_u8(digit[i], space_bytes(v)), hash[i]);
    }
    Classes k;
    std::uint64_t is_known;
    bit_masks(digit, hash, k.digit, k.hash);
    bit_masks(line_end, known, k.line_end, is_known);
    return first_of(k, is_known, n);
}

#else

inline Classes classify(const unsigned char* p, std::size_t n) { return classify_bytes(p, n); }

#endif

// The samples of one chunk, counted once for each state the chunk may begin
// in: outside a comment, or inside one that the bytes before it opened.
struct Count {
    std::uint64_t numbers[2];  // by the state the chunk begins in
    bool ends_in_comment[2];
};

// Counts the numbers that start in [begin, end), where the byte before begin
// is no digit of a number. The bytes up to a block past end are read, and
// ignored.
Count count_numbers(const unsigned char* begin, const unsigned char* end);

// The first line end in [p, end), or end.
const unsigned char* find_line_end(const unsigned char* p, const unsigned char* end);

}  // namespace numbers
