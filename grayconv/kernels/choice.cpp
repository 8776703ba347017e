// Which kernel converts the chunks: the first row of kernel::table that this
// processor runs, chosen once, before main runs. The test builds
// (GRAYCONV_KERNEL_SWITCH) may be told another row, so that every kernel the
// processor runs is tested through the whole program whatever this choice
// would be: by name in the environment (GRAYCONV_TEST_KERNEL), or by row
// from within the process (kernel::use, for the fuzz drivers).
#include "table.hpp"

#ifdef GRAYCONV_KERNEL_SWITCH
#include <cstdio>
#include <cstdlib>
#endif

namespace {

// The first row this processor runs; the last runs everywhere.
kernel::Convert first_that_runs()
{
    for (const kernel::Kernel& k : kernel::table)
        if (k.runs())
            return k.convert;
    return kernel::table[kernel::count - 1].convert;
}

#ifdef GRAYCONV_KERNEL_SWITCH

// A test that names a kernel this build or processor lacks has gone wrong:
// the run stops at once rather than test another kernel than it says.
kernel::Convert pick()
{
    const char* const name = std::getenv("GRAYCONV_TEST_KERNEL");
    if (name == nullptr)
        return first_that_runs();
    const std::size_t row = kernel::find(name);
    if (row == kernel::count || !kernel::table[row].runs()) {
        std::fprintf(stderr, "GRAYCONV_TEST_KERNEL=%s: no such kernel runs here\n", name);
        std::abort();
    }
    return kernel::table[row].convert;
}

kernel::Convert chosen = pick();

#else

const kernel::Convert chosen = first_that_runs();

#endif

}  // namespace

#ifdef GRAYCONV_KERNEL_SWITCH
void kernel::use(std::size_t row) { chosen = table[row].convert; }
#endif

void convert_chunk(Chunk& chunk) { chosen(chunk); }
