// The kernels that convert a chunk (chunk.hpp), as a table made of the rows
// in rows.hpp, best first. They all give the same text and the same
// refusals. Each reads blocks of 64 bytes that hold only digits and
// whitespace from their masks and hands every other block to the general
// step (samples.hpp):
//   - portable (portable.cpp): plain C++, for every processor; a number of
//     up to four digits is one 4-byte load and two multiplications.
//   - sse2 (sse2.cpp), the floor on x86-64: the value of the number of up
//     to three digits that ends at each byte is worked out for all 64 bytes
//     at once (walk.hpp), then numbers are taken at their last digits, a
//     row's run of whole pixels at a time.
//   - chain_free (chain_free.cpp), where the processor has AVX2, BMI1, BMI2
//     and POPCNT: the same walk, but plain blocks go through three stages
//     with no chain from pixel to pixel: the numbers of each 8 bytes by a
//     byte shuffle their digit mask picks, then levels and text 16 pixels
//     at a time.
//   - avx512 (avx512.cpp), where the processor has AVX-512 F, BW, VBMI and
//     VNNI besides what chain_free needs: chain_free's stages a block of 64
//     bytes at a time: the values of the numbers that end in each pair of
//     bytes by one byte permute and a multiply-add, put in order by a
//     compress of 32-bit lanes, and blocks that follow each other with the
//     digits of a number across their edge carried; then levels and text
//     16 pixels at a time.
//   - neon (neon.cpp), on aarch64, whose every processor has ASIMD: the
//     same walk and the same three stages, with NEON's table look-ups,
//     widening multiply-adds and pairwise adds.
#pragma once

#include <cstddef>

#include "chunk.hpp"

namespace kernel {

using Convert = void (*)(Chunk&);

struct Kernel {
    const char* name;
    Convert convert;
    bool (*runs)();     // this processor and system run it
    const char* needs;  // what runs() looks for, in words
};

// Each kernel's functions, defined in its file.
#define KERNEL(name, needs)        \
    namespace name {               \
    void convert(Chunk& c);        \
    bool runs();                   \
    }
#include "rows.hpp"
#undef KERNEL

#define KERNEL(name, needs) Kernel{#name, name::convert, name::runs, needs},
inline constexpr Kernel table[] = {
#include "rows.hpp"
};
#undef KERNEL

inline constexpr std::size_t count = sizeof table / sizeof table[0];

#ifdef GRAYCONV_KERNEL_SWITCH
// In the test builds: converts the chunks with the kernel of that row from
// now on (choice.cpp).
void use(std::size_t row);
#endif

// The row named name, or count if there is none.
constexpr std::size_t find(const char* name)
{
    for (std::size_t i = 0; i < count; ++i) {
        const char* a = table[i].name;
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b)
            return i;
    }
    return count;
}

}  // namespace kernel
