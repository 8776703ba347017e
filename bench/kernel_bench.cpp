// Times each kernel of the table (kernels/table.hpp) that this x86-64
// processor runs, alone on one chunk held hot in cache, in time stamp
// counter ticks a pixel, the kernels interleaved round by round:
//
//     build/release/kernel_bench [ROUNDS]
//
// Two chunks of 128 KiB, each in a buffer laid out as the program's input
// has it (room before, zeroed slack after): plain samples 0-255 between
// single blanks, 15 to a line, as bench/run.py writes them; and messier
// ones, samples 0-999 with one to three whitespace bytes after each. Prints
// the best round of each kernel on each chunk, against the last kernel the
// processor runs, and checks that all of them give the same text.
#include <x86intrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "table.hpp"

namespace {

std::string plain_samples(std::size_t bytes, std::uint64_t& samples)
{
    std::mt19937 rng(1);
    std::string s;
    samples = 0;
    while (s.size() < bytes) {
        for (int i = 0; i < 15; ++i, ++samples)
            s += std::to_string(rng() % 256) + (i == 14 ? "\n" : " ");
    }
    return s;
}

std::string messy_samples(std::size_t bytes, std::uint64_t& samples)
{
    std::mt19937 rng(2);
    static const char spaces[] = " \n\t\r";
    std::string s;
    samples = 0;
    while (s.size() < bytes) {
        s += std::to_string(rng() % 1000);
        for (auto n = 1 + rng() % 3; n != 0; --n)
            s += spaces[rng() % 4];
        ++samples;
    }
    return s;
}

struct Case {
    const char* name;
    std::vector<unsigned char> buffer;  // room, data, slack
    std::size_t length;
    std::uint64_t pixels;
};

Case make_case(const char* name, const std::string& data, std::uint64_t samples)
{
    constexpr std::size_t room = 4096, slack = 64;
    Case c{name, std::vector<unsigned char>(room + data.size() + slack, 0), data.size(),
           samples / 3};
    std::memcpy(c.buffer.data() + room, data.data(), data.size());
    return c;
}

// Ticks a pixel of one conversion of the chunk, and its text.
double run(const Case& k, kernel::Convert convert, std::vector<char>& text, std::size_t& length)
{
    Chunk c{};
    c.begin = k.buffer.data() + 4096;
    c.end = c.begin + k.length;
    c.first = 0;
    c.limit = k.pixels * 3;
    c.width = 2000;
    c.text = text.data();
    const std::uint64_t start = __rdtsc();
    convert(c);
    const std::uint64_t ticks = __rdtsc() - start;
    length = c.text_length;
    return static_cast<double>(ticks) / static_cast<double>(k.pixels);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    std::vector<kernel::Kernel> kernels;
    for (const kernel::Kernel& k : kernel::table)
        if (k.runs())
            kernels.push_back(k);
    const std::size_t base = kernels.size() - 1;
    std::uint64_t n;
    std::vector<Case> cases;
    std::string data = plain_samples(128 * 1024, n);
    cases.push_back(make_case("plain 0-255, single blanks", data, n));
    data = messy_samples(128 * 1024, n);
    cases.push_back(make_case("0-999, 1-3 whitespace bytes", data, n));
    int status = 0;
    for (const Case& k : cases) {
        std::vector<double> best(kernels.size(), 1e30);
        std::vector<std::string> texts(kernels.size());
        std::vector<char> text(k.length + 64);
        for (int r = 0; r < rounds; ++r)
            for (std::size_t i = 0; i < kernels.size(); ++i) {
                std::size_t length;
                const double t = run(k, kernels[i].convert, text, length);
                if (t < best[i])
                    best[i] = t;
                if (r == 0)
                    texts[i].assign(text.data(), length);
            }
        std::printf("%s: %llu pixels\n", k.name, static_cast<unsigned long long>(k.pixels));
        for (std::size_t i = 0; i < kernels.size(); ++i) {
            std::printf("  %-10s %6.2f ticks a pixel (%.2f x %s)%s\n", kernels[i].name, best[i],
                        best[i] / best[base], kernels[base].name,
                        texts[i] == texts[base] ? "" : "  TEXT DIFFERS");
            if (texts[i] != texts[base])
                status = 1;
        }
    }
    return status;
}
