// Differential fuzzing of the kernels on single chunks: each kernel of the
// table (kernels/table.hpp) that the processor runs converts the same chunk,
// and all must give what the last of them, the plainest, gives (text,
// samples taken, the samples at the edges, the error and whether the chunk
// ends in a comment). The fuzzer's first bytes choose where the chunk lies
// in its data and what it is given; the data stand in a buffer laid out as
// the program's input has it, with room before and zeroed slack after, and
// each text in a buffer of the room the program gives it, so that
// AddressSanitizer sees any access outside them. The fuzz driver
// fuzz-kernels (fuzz/CMakeLists.txt).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "table.hpp"

namespace {

struct Result {
    std::vector<char> text;
    std::uint64_t samples;
    unsigned heads, tails;
    std::uint32_t head[2], tail[2];
    Outcome error;
    bool ends_in_comment;
};

Result convert(kernel::Convert k, Chunk c)
{
    std::vector<char> text(static_cast<std::size_t>(c.end - c.begin) + text_room);
    c.text = text.data();
    k(c);
    Result r{};
    r.text.assign(text.data(), text.data() + c.text_length);
    r.samples = c.samples;
    r.heads = c.heads;
    r.tails = c.tails;
    for (unsigned i = 0; i < c.heads; ++i)
        r.head[i] = c.head[i];
    for (unsigned i = 0; i < c.tails; ++i)
        r.tail[i] = c.tail[i];
    r.error = c.error;
    r.ends_in_comment = c.ends_in_comment;
    return r;
}

bool same(const Result& a, const Result& b)
{
    if (a.text != b.text || a.samples != b.samples || a.heads != b.heads ||
        a.tails != b.tails || a.error != b.error || a.ends_in_comment != b.ends_in_comment)
        return false;
    for (unsigned i = 0; i < a.heads; ++i)
        if (a.head[i] != b.head[i])
            return false;
    for (unsigned i = 0; i < a.tails; ++i)
        if (a.tail[i] != b.tail[i])
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 6)
        return 0;
    // The chunk's settings, then its data.
    const unsigned first = data[0] % 3, in_comment = data[0] >> 2 & 1;
    const std::uint32_t width = 1 + (data[1] | unsigned{data[2]} << 8) % 2100;
    const std::uint64_t limit = data[3] == 255 ? UINT64_MAX : 1 + data[3] * 7u;
    data += 6;
    size -= 6;
    const std::size_t skip = size == 0 ? 0 : data[-2] % (size < 4 ? size : 4);
    const std::size_t after = size - skip == 0 ? 0 : data[-1] % (size - skip < 4 ? size - skip : 4);
    std::vector<unsigned char> buffer(4096 + size + 64, 0);
    std::memcpy(buffer.data() + 4096, data, size);
    Chunk c{};
    c.begin = buffer.data() + 4096 + skip;
    c.end = buffer.data() + 4096 + size - after;
    c.in_comment = in_comment != 0;
    c.first = first;
    c.limit = limit;
    c.width = width;
    const Result want = convert(kernel::table[kernel::count - 1].convert, c);
    for (std::size_t i = 0; i + 1 < kernel::count; ++i)
        if (kernel::table[i].runs() && !same(convert(kernel::table[i].convert, c), want)) {
            std::fprintf(stderr, "the %s kernel disagrees with the %s kernel\n",
                         kernel::table[i].name, kernel::table[kernel::count - 1].name);
            std::abort();
        }
    return 0;
}
