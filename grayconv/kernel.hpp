// The kernels that convert a chunk (chunk.hpp), one file each, all giving
// the same text and the same refusals. Each reads blocks of 64 bytes that
// hold only digits and whitespace from their masks and hands every other
// block to the general step (samples.hpp):
//   - portable (kernel_portable.cpp): plain C++, for every processor; a
//     number of up to four digits is one 4-byte load and two multiplications.
//   - sse2 (kernel_sse2.cpp), the floor on x86-64, and avx2 (kernel_avx2.cpp),
//     chosen at start-up where the processor has AVX2, BMI1, BMI2 and
//     POPCNT: the value of the number of up to three digits that ends at each
//     byte is worked out for all 64 bytes at once, then numbers are taken at
//     their last digits, a row's run of whole pixels at a time. Before that,
//     the AVX2 kernel reads the plainest pixels (three numbers of up to three
//     digits, each after one whitespace byte) whole, with one byte shuffle
//     that the pixel's digit mask picks.
// A build for the tests may force one (GRAYCONV_KERNEL_SSE2 or _AVX2; the
// portable one is what a GRAYCONV_PORTABLE build uses).
#pragma once

#include "chunk.hpp"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(GRAYCONV_PORTABLE) && defined(__GNUC__)
#define GRAYCONV_X86_KERNELS 1
#else
#define GRAYCONV_X86_KERNELS 0
#endif

namespace kernel {

using Convert = void (*)(Chunk&);

void portable(Chunk& c);

#if GRAYCONV_X86_KERNELS
void sse2(Chunk& c);
void avx2(Chunk& c);
void chain_free(Chunk& c);
// The processor and the system run the AVX2 kernel.
bool avx2_runs();
#endif

}  // namespace kernel
