// Finding numbers in bytes.
//
// The pixels of a P3 file are unsigned decimals between whitespace and "#"
// comments, which run to the end of their line. Bytes are classified 64 at a
// time into bit masks (bit i for byte i), the first n of them counting (the
// bytes past them must be readable): with SSE2 on x86-64, where it
// is always present, and with a plain loop everywhere else or when the build
// asks for it (GRAYCONV_PORTABLE). A number starts at a digit outside a
// comment whose byte before is no digit; counting those starts needs nothing
// but masks, shifts and population counts.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) && !defined(GRAYCONV_PORTABLE)
#include <emmintrin.h>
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

// The number of set bits, counted by hand: without a popcnt instruction in
// the baseline, the builtin would call into a library the program otherwise
// does without.
inline unsigned popcount(std::uint64_t x)
{
    return static_cast<unsigned>((byte_counts(x) * 0x0101010101010101u) >> 56);
}

// The mask of the first n bytes of a block.
inline std::uint64_t first_bits(std::size_t n)
{
    return n >= block ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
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

#if defined(__SSE2__) && !defined(GRAYCONV_PORTABLE)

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
    const std::uint64_t valid = first_bits(n);
    k.digit &= valid;
    k.hash &= valid;
    k.line_end &= valid;
    k.other = ~known & valid;
    return k;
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
