// Which kernel converts the chunks: chosen once, before main runs, from
// kernel::table. A test build may force one by name (GRAYCONV_KERNEL="sse2"),
// so that every kernel is tested whatever this processor would choose.
#include "table.hpp"

namespace {

#ifdef GRAYCONV_KERNEL
static_assert(kernel::find(GRAYCONV_KERNEL) < kernel::count,
              "GRAYCONV_KERNEL names no kernel of this build (kernels/rows.hpp)");

kernel::Convert pick() { return kernel::table[kernel::find(GRAYCONV_KERNEL)].convert; }
#else
// The first row this processor runs; the last runs everywhere.
kernel::Convert pick()
{
    for (const kernel::Kernel& k : kernel::table)
        if (k.runs())
            return k.convert;
    return kernel::table[kernel::count - 1].convert;
}
#endif

const kernel::Convert chosen = pick();

}  // namespace

void convert_chunk(Chunk& chunk) { chosen(chunk); }
