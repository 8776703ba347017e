// What this x86 processor and its system offer the kernels, read from the
// processor itself in two CPUID leaves and XGETBV rather than through the
// compiler's run-time library, whose start-up reads a dozen leaves: under a
// hypervisor each CPUID traps and costs 10-20 us, and a dozen cost about as
// much as converting a 100 x 100 image. Read once, at the start-up choice
// of a kernel, and kept.
#pragma once

#include <cpuid.h>

namespace x86 {

struct Features {
    bool avx2_bmi2 = false;  // AVX2, BMI1, BMI2 and POPCNT, with the YMM state kept
    // All of that and AVX-512 F, BW, VBMI and VNNI, with the ZMM and mask
    // state kept.
    bool avx512 = false;
};

inline Features read_features()
{
    Features f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(1, a, b, c, d);
    // The vector registers need the system to keep them (XCR0), which XGETBV
    // tells where OSXSAVE says it may be used. A processor with AVX has leaf
    // 0xD, so leaf 7 exists where this holds.
    if ((c & bit_POPCNT) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0)
        return f;
    unsigned xcr0 = 0, high = 0;
    asm volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    if ((xcr0 & 0x6u) != 0x6u)  // SSE and YMM
        return f;
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2_bmi2 = (b & bit_AVX2) != 0 && (b & bit_BMI) != 0 && (b & bit_BMI2) != 0;
    // Opmask, the upper halves of ZMM0-15 and ZMM16-31.
    const bool zmm = (xcr0 & 0xe0u) == 0xe0u;
    f.avx512 = f.avx2_bmi2 && zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0 &&
               (c & bit_AVX512VBMI) != 0 && (c & bit_AVX512VNNI) != 0;
    return f;
}

// The features, read the first time they are asked for. The start-up choice
// asks first, before main runs and before any thread starts.
inline const Features& features()
{
    static Features f;
    static bool read = false;
    if (!read) {
        f = read_features();
        read = true;
    }
    return f;
}

}  // namespace x86
