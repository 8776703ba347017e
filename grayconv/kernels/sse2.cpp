#include "table.hpp"

#if GRAYCONV_X86_KERNELS

#include <emmintrin.h>

#include "samples.hpp"

namespace {

#define KERNEL_TARGET

struct Block {
    std::uint64_t digit, other;
    alignas(16) std::uint16_t value[64];
};

// The byte before each of x's, the first taken from the last of before.
inline __m128i bytes_before(__m128i x, __m128i before)
{
    return _mm_or_si128(_mm_slli_si128(x, 1), _mm_srli_si128(before, 15));
}

// Sixteen bytes at a time, classified as numbers.hpp does. A digit's value
// times ten is a 16-bit multiply of byte pairs, since neither product
// carries into the next byte.
inline void scan(const unsigned char* p, Block& b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ten = _mm_set1_epi16(10);
    __m128i digit_before = zero, pair_before = zero;
    std::uint64_t digit = 0, known = 0;
    for (unsigned i = 0; i < 64; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i is_digit = numbers::digit_bytes(v);
        const __m128i is_space = numbers::space_bytes(v);
        const auto bits = [i](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << i;
        };
        digit |= bits(is_digit);
        known |= bits(_mm_or_si128(is_digit, is_space));

        // One digit, two (below 100, still a byte) and three (16 bits).
        const __m128i one = _mm_and_si128(d, is_digit);
        const __m128i two = _mm_and_si128(
            _mm_add_epi8(one, _mm_mullo_epi16(bytes_before(one, digit_before), ten)), is_digit);
        const __m128i two_before = bytes_before(two, pair_before);
        const __m128i low = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(two_before, zero), ten),
                                          _mm_unpacklo_epi8(one, zero));
        const __m128i high = _mm_add_epi16(
            _mm_mullo_epi16(_mm_unpackhi_epi8(two_before, zero), ten), _mm_unpackhi_epi8(one, zero));
        _mm_store_si128(reinterpret_cast<__m128i*>(b.value + i), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(b.value + i + 8), high);
        digit_before = one;
        pair_before = two;
    }
    b.digit = digit;
    b.other = ~known;
}

inline unsigned ones(std::uint64_t x) { return numbers::popcount(x); }

// SSE2 has no byte shuffle for reading whole pixels at once.
inline bool fast(const unsigned char*&, const unsigned char*, samples::Pixels&) { return false; }

#include "walk.hpp"

}  // namespace

void kernel::sse2::convert(Chunk& c) { walk(c); }

// The floor of every x86 build that has this kernel.
bool kernel::sse2::runs() { return true; }

#endif
