// The AVX2 kernel. Only the functions below that carry KERNEL_TARGET use
// AVX2, BMI1, BMI2 and POPCNT, and all of them have internal linkage; the
// file is built with the baseline's flags, so the shared inline functions it
// inlines are compiled for the baseline wherever they are kept.
#include "table.hpp"

#if GRAYCONV_X86_KERNELS

#include <cpuid.h>
#include <immintrin.h>

#include "samples.hpp"

namespace {

#include "avx2_scan.hpp"

// A pixel of three numbers of one to three digits each, every one followed
// by a single whitespace byte, is read whole from the 12-bit digit mask at
// its first byte: the mask gives the pixel's length in bytes, separator
// included, and its shape, the lengths of its numbers. Masks of no such
// shape have length 0; bits past a pixel's last separator are the next
// pixel's and are not looked at. Each of the 27 shapes has a byte shuffle
// that puts each number's digits in fixed places: tens, units and hundreds
// at bytes 4k, 4k + 1 and 4k + 2 for number k, zero where it is shorter.
struct Shapes {
    alignas(16) unsigned char shuffle[28][16];  // 0: no shape
    unsigned char length[4096];
    unsigned char shape[4096];
    constexpr Shapes() : shuffle(), length(), shape()
    {
        for (unsigned id = 0; id < 28; ++id) {
            for (unsigned i = 0; i < 16; ++i)
                shuffle[id][i] = 0x80;
            for (unsigned k = 0, at = 0, rest = id - 1; id != 0 && k < 3; ++k, rest /= 3) {
                const unsigned n = rest % 3 + 1;
                shuffle[id][4 * k + 1] = static_cast<unsigned char>(at + n - 1);
                if (n >= 2)
                    shuffle[id][4 * k] = static_cast<unsigned char>(at + n - 2);
                if (n == 3)
                    shuffle[id][4 * k + 2] = static_cast<unsigned char>(at);
                at += n + 1;
            }
        }
        for (unsigned m = 0; m < 4096; ++m) {
            unsigned at = 0, id = 1, scale = 1;
            bool fits = true;
            for (unsigned k = 0; k < 3 && fits; ++k, scale *= 3) {
                unsigned n = 0;
                while (at + n < 12 && (m >> (at + n) & 1) != 0)
                    ++n;
                // Each number 1-3 digits and ended within the mask; the
                // byte after it no digit, so the next starts one further.
                fits = n >= 1 && n <= 3 && at + n < 12;
                id += (n - 1) * scale;
                at += n + 1;
            }
            if (fits) {
                length[m] = static_cast<unsigned char>(at);
                shape[m] = static_cast<unsigned char>(id);
            }
        }
    }
};

constexpr Shapes shapes{};

// Reads whole pixels of the shape above a block of 64 bytes at a time, as
// long as the blocks lie in the chunk, hold only digits and whitespace and
// leave the image open: pixels start at byte 52 at the latest, so that the
// 12 bits of each one's mask lie in the block and its 16 bytes in the chunk,
// and no more than 9 of them (of 6 bytes at least) fit; a block must then
// hold 80 bytes of the chunk. p is left at the first pixel not read, after a
// whitespace byte. False when it read none.
KERNEL_TARGET inline bool fast(const unsigned char*& p, const unsigned char* end,
                               samples::Pixels& pixels)
{
    if (!pixels.starts_whole_pixel())
        return false;
    constexpr unsigned last_start = 52;
    constexpr std::uint64_t most = 3 * 9;
    char* out = pixels.out;
    const std::uint32_t width = pixels.width;
    // Pixels before the next one that opens a row, after a line end.
    std::uint32_t left = pixels.column == 0 ? 0 : width - pixels.column;
    std::uint64_t samples = pixels.samples;
    const unsigned char* const from = p;
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i tens = _mm_set1_epi32(0 << 24 | 100 << 16 | 1 << 8 | 10);
    const __m128i weights = _mm_set_epi16(0, 0, 114, 114, 587, 587, 299, 299);
    while (end - p >= 80 && pixels.limit - samples > most) {
        std::uint64_t digit;
        if (!classify(p, digit) || digit == 0)
            break;
        const auto first = static_cast<unsigned>(__builtin_ctzll(digit));
        unsigned at = first;
        while (at <= last_start) {
            const auto m = static_cast<unsigned>(digit >> at & 0xfff);
            const unsigned length = shapes.length[m];
            if (length == 0)
                break;
            const __m128i x = _mm_sub_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), zero);
            const auto* const shuffle =
                reinterpret_cast<const __m128i*>(shapes.shuffle[shapes.shape[m]]);
            const __m128i placed = _mm_shuffle_epi8(x, _mm_load_si128(shuffle));
            // Words 10 t + u and 100 h of each number, then the weighted
            // numbers as 32 bits, then their sum.
            const __m128i weighted =
                _mm_madd_epi16(_mm_maddubs_epi16(placed, tens), weights);
            const __m128i halves = _mm_add_epi32(weighted, _mm_shuffle_epi32(weighted, 0x4e));
            const __m128i sum = _mm_add_epi32(halves, _mm_shuffle_epi32(halves, 0xb1));
            const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum)) / 1000;
            if (left == 0) {
                *out++ = '\n';
                left = width;
            }
            --left;
            std::memcpy(out, level::text.bytes[v], 4);
            out += level::text.length[v];
            samples += 3;
            at += length;
        }
        if (at == first)
            break;
        p += at;
    }
    pixels.out = out;
    pixels.column = left == 0 ? 0 : width - left;
    pixels.samples = samples;
    return p != from;
}

#include "walk.hpp"

}  // namespace

void kernel::avx2::convert(Chunk& c) { walk(c); }

// Asks the processor itself, in two CPUID leaves, rather than through the
// compiler's run-time library, whose start-up reads a dozen: under a
// hypervisor each CPUID traps and costs 10-20 us, and all of them together
// cost about as much as converting a 100 x 100 image.
bool kernel::avx2::runs()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    const bool popcnt = (c & bit_POPCNT) != 0;
    // AVX2 needs the system to keep the YMM registers (XCR0 bits 1 and 2),
    // which XGETBV tells where OSXSAVE says it may be used. A processor with
    // AVX has leaf 0xD, so leaf 7 exists where this holds.
    if (!popcnt || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return false;
    unsigned xcr0 = 0, high = 0;
    asm volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    if ((xcr0 & 6u) != 6u)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0 && (b & bit_BMI) != 0 && (b & bit_BMI2) != 0;
}

#endif
