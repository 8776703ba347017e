// The kernels that convert a chunk (chunk.hpp), best first, one row each:
//   KERNEL(name, what the processor must have to run it)
// The program runs the first row the processor runs (choice.cpp). These
// rows are the only list of kernels: table.hpp makes kernel::table of them,
// CMake reads from here the names this build has and builds the file
// kernels/NAME.cpp of each, and kernel_test holds every row against its
// model of the conversion.
//
// To add a kernel: write kernels/NAME.cpp, defining kernel::NAME::convert
// and kernel::NAME::runs (see portable.cpp), and add its row here, where its
// speed ranks it. A row for a processor family goes inside that family's
// condition, so that other builds neither have the row nor build the file.
//
// No include guard: table.hpp includes it once for each use of the rows.

// The x86 kernels: on x86, where the compiler takes SSE2 as the floor,
// unless the build asks for plain C++ (GRAYCONV_PORTABLE).
#ifndef GRAYCONV_X86_KERNELS
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(GRAYCONV_PORTABLE) && defined(__GNUC__)
#define GRAYCONV_X86_KERNELS 1
#else
#define GRAYCONV_X86_KERNELS 0
#endif
#endif

#if GRAYCONV_X86_KERNELS
KERNEL(avx512, "AVX-512 F, BW, VBMI and VNNI, AVX2, BMI1, BMI2 and POPCNT")
KERNEL(chain_free, "AVX2, BMI1, BMI2 and POPCNT")
KERNEL(sse2, "SSE2")
#endif

// The aarch64 kernel, unless the build asks for plain C++: ASIMD is part
// of every such processor, which the kernel takes to be little-endian, as
// Linux runs them. Not on 32-bit ARM, whose NEON lacks much of what it uses
// (look-ups in a whole vector, pairwise adds of whole vectors, reductions
// across one).
#ifndef GRAYCONV_NEON_KERNELS
#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN) && \
    !defined(GRAYCONV_PORTABLE) && defined(__GNUC__)
#define GRAYCONV_NEON_KERNELS 1
#else
#define GRAYCONV_NEON_KERNELS 0
#endif
#endif

#if GRAYCONV_NEON_KERNELS
KERNEL(neon, "ASIMD")
#endif

// Last, as it runs everywhere.
KERNEL(portable, "nothing more than C++")
