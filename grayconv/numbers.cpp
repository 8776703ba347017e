#include "numbers.hpp"

#if defined(__SSE2__) && !defined(GRAYCONV_PORTABLE)
#include <emmintrin.h>
#define GRAYCONV_SSE2 1
#endif

namespace numbers {

namespace {

// The mask of the first n bytes of a block.
std::uint32_t valid_bits(std::size_t n)
{
    return n >= block ? (1u << block) - 1 : (1u << n) - 1;
}

// Counted by hand: without a popcnt instruction in the baseline, the builtin
// would call into a library the program otherwise does without.
unsigned popcount(std::uint32_t x)
{
    x = x - (x >> 1 & 0x55555555u);
    x = (x & 0x33333333u) + (x >> 2 & 0x33333333u);
    x = (x + (x >> 4)) & 0x0f0f0f0fu;
    return (x * 0x01010101u) >> 24;
}

unsigned lowest(std::uint32_t x) { return static_cast<unsigned>(__builtin_ctz(x)); }

// Clears the digits that lie inside comments from a block's digit mask and
// carries the comment state from one block to the next. Comments are rare,
// so each one is found by a bit scan of its own.
std::uint32_t outside_comments(const Classes& k, bool& in_comment)
{
    std::uint32_t comment = 0;
    unsigned pos = 0;
    while (pos < block) {
        const std::uint32_t from = ~0u << pos;
        if (in_comment) {
            const std::uint32_t ends = k.line_end & from;
            if (ends == 0) {
                comment |= from;
                break;
            }
            const unsigned at = lowest(ends);  // the line end itself is whitespace
            comment |= from & ((1u << at) - 1);
            in_comment = false;
            pos = at + 1;
        } else {
            const std::uint32_t opens = k.hash & from;
            if (opens == 0)
                break;
            in_comment = true;
            pos = lowest(opens) + 1;
        }
    }
    return k.digit & ~comment;
}

}  // namespace

#ifdef GRAYCONV_SSE2

Classes classify(const unsigned char* p, std::size_t n)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // x - lo <= hi - lo as unsigned bytes: the minimum leaves such bytes alone.
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i c = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(c, _mm_set1_epi8(4)), c),
                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const __m128i hash = _mm_cmpeq_epi8(v, _mm_set1_epi8('#'));
    const __m128i line_end = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    const __m128i known = _mm_or_si128(_mm_or_si128(digit, space), hash);
    const std::uint32_t valid = valid_bits(n);
    const auto mask = [valid](__m128i m) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(m)) & valid;
    };
    return {mask(digit), mask(hash), mask(line_end), ~mask(known) & valid};
}

#else

Classes classify(const unsigned char* p, std::size_t n)
{
    Classes k{0, 0, 0, 0};
    for (std::size_t i = 0; i < n && i < block; ++i) {
        const unsigned c = p[i];
        const std::uint32_t bit = 1u << i;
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

#endif

// A chunk that begins inside a comment is a comment up to its first line end;
// from there on it reads exactly as it does when it begins outside one, since
// a line end closes any comment and is itself no digit. So one pass, begun
// outside a comment, gives both counts: the second is the first less the
// numbers before the first line end.
Count count_numbers(const unsigned char* begin, const unsigned char* end, bool continues)
{
    std::uint64_t numbers = 0, before_line_end = 0;
    bool seen_line_end = false, in_comment = false;
    std::uint32_t prev = continues ? 1 : 0;  // the byte before continues a number
    for (const unsigned char* p = begin; p < end; p += block) {
        const auto n = static_cast<std::size_t>(end - p);
        const Classes k = classify(p, n);
        const std::uint32_t digits =
            in_comment || k.hash != 0 ? outside_comments(k, in_comment) : k.digit;
        const std::uint32_t starts = digits & ~(digits << 1 | prev);
        if (!seen_line_end && k.line_end != 0) {
            const std::uint32_t first = k.line_end & (0u - k.line_end);
            before_line_end = numbers + popcount(starts & (first - 1));
            seen_line_end = true;
        }
        numbers += popcount(starts);
        prev = digits >> (block - 1) & 1;
    }
    Count count;
    count.numbers[0] = numbers;
    count.ends_in_comment[0] = in_comment;
    count.numbers[1] = seen_line_end ? numbers - before_line_end : 0;
    count.ends_in_comment[1] = seen_line_end ? in_comment : true;
    return count;
}

const unsigned char* find_line_end(const unsigned char* p, const unsigned char* end)
{
    while (p < end && !is_line_end(*p))
        ++p;
    return p;
}

}  // namespace numbers
