#include "chunk.hpp"

#include "kernel.hpp"
#include "level.hpp"

char* put_pixel(char* out, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                bool opens_row)
{
    *out = '\n';
    out += opens_row;
    return level::put(out, level::of(red, green, blue));
}

namespace {

kernel::Convert pick()
{
#if GRAYCONV_X86_KERNELS && defined(GRAYCONV_KERNEL_SSE2)
    return kernel::sse2;
#elif GRAYCONV_X86_KERNELS && defined(GRAYCONV_KERNEL_AVX2)
    return kernel::avx2;
#elif GRAYCONV_X86_KERNELS && defined(GRAYCONV_KERNEL_CHAIN_FREE)
    return kernel::chain_free;
#elif GRAYCONV_X86_KERNELS
    return kernel::avx2_runs() ? kernel::chain_free : kernel::sse2;
#else
    return kernel::portable;
#endif
}

// Chosen once, before main runs.
const kernel::Convert chosen = pick();

}  // namespace

void convert_chunk(Chunk& chunk) { chosen(chunk); }
