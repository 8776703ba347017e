// The gray level and its text, tested directly: the integer level used for
// samples below 1000 must equal the single-precision one for every such
// triple (all of them up to 255; above, a sample of them, or all 10^9 when
// GRAYCONV_LEVEL_SOAK is set in the environment), and the table-made text
// must read as the plain decimal.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "level.hpp"

namespace {

// The integer level against the single-precision one for every triple of a
// box of samples (red from red_from to red_to, green and blue from 0 to
// their top): the number that differ, the first few reported.
struct Box {
    const char* what;
    std::uint64_t (*level)(std::uint32_t, std::uint32_t, std::uint32_t);
    std::uint32_t red_from, red_to, green_to, blue_to;
};

std::uint64_t differences_in(const Box& box)
{
    std::uint64_t differences = 0;
    for (std::uint32_t r = box.red_from; r <= box.red_to; ++r)
        for (std::uint32_t g = 0; g <= box.green_to; ++g)
            for (std::uint32_t b = 0; b <= box.blue_to; ++b)
                if (box.level(r, g, b) != level::of_floats(r, g, b) && ++differences < 5)
                    ADD_FAILURE() << box.what << ": (" << r << ", " << g << ", " << b
                                  << "): " << box.level(r, g, b) << " against "
                                  << level::of_floats(r, g, b);
    return differences;
}

std::uint64_t small(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return level::of_small(r, g, b);
}

// The level the program uses for every triple up to 255, and the integer
// one for samples below 1000 where red is at its top, and, in the soak, for
// all of them.
const Box every_triple_up_to_255{"every triple up to 255", level::of, 0, 255, 255, 255};
const Box red_998_and_999{"red 998 and 999, below 1000", small, 998, 999, 999, 999};
const Box every_triple_below_1000{"every triple below 1000", small, 0, 999, 999, 999};

TEST(Level, IntegersEqualSinglePrecisionInBoxes)
{
    for (const Box& box : {every_triple_up_to_255, red_998_and_999})
        EXPECT_EQ(differences_in(box), 0u) << box.what;
}

TEST(Level, IntegersEqualSinglePrecisionBelow1000)
{
    // Every triple with one sample at an edge (0, 255, 256, 999), and random
    // ones: a sample of the 10^9 that the soak checks.
    std::uint64_t differences = 0;
    for (std::uint32_t edge : {0u, 255u, 256u, 999u})
        for (std::uint32_t a = 0; a < 1000; ++a)
            for (std::uint32_t b = 0; b < 1000; ++b) {
                const std::uint32_t t[3][3] = {{edge, a, b}, {a, edge, b}, {a, b, edge}};
                for (const auto& s : t)
                    differences += level::of_small(s[0], s[1], s[2]) !=
                                   level::of_floats(s[0], s[1], s[2]);
            }
    std::mt19937 rng(17);
    const auto sample = [&rng] { return static_cast<std::uint32_t>(rng() % 1000); };
    for (int i = 0; i < 1000000; ++i) {
        const std::uint32_t r = sample(), g = sample(), b = sample();
        if (level::of_small(r, g, b) != level::of_floats(r, g, b) && ++differences < 5)
            ADD_FAILURE() << "(" << r << ", " << g << ", " << b << ")";
    }
    EXPECT_EQ(differences, 0u);
    EXPECT_EQ(level::of(999, 999, 999), 999u);
    EXPECT_EQ(level::of(1, 1, 1), 1u);  // the float sum falls a hair below 1
}

TEST(Level, SoakEveryTripleBelow1000)
{
    if (std::getenv("GRAYCONV_LEVEL_SOAK") == nullptr)
        GTEST_SKIP() << "all 10^9 triples only with GRAYCONV_LEVEL_SOAK set";
    EXPECT_EQ(differences_in(every_triple_below_1000), 0u);
}

TEST(Level, LargerSamplesKeepTheSinglePrecisionLevel)
{
    struct {
        std::uint32_t r, g, b;
        std::uint64_t level;
    } const cases[] = {
        {256, 0, 0, 76},
        {1000, 1000, 1000, 1000},
        {999999999, 999999999, 999999999, 1000000000},  // rounds up to ten digits
        {4294967295u, 4294967295u, 4294967295u, 4294967296u},
        {65535, 0, 0, 19594},
    };
    for (const auto& c : cases)
        EXPECT_EQ(level::of(c.r, c.g, c.b), c.level) << c.r << " " << c.g << " " << c.b;
}

// The chain-free and AVX-512 kernels (kernels/chain_free.cpp, avx512.cpp)
// divide by 1000 in single precision and split levels into digits by 16-bit
// multiplication: v / 100 as v × 656 / 65536, and v / 10 as v × 6554 /
// 65536, of a level below 1000 (AVX-512) or of what is left of it below
// 100 (chain-free). The same operations, one value at a time, must give the
// integer results for every value they meet: weighted sums of samples below
// 1000, and levels below 1000.
TEST(Level, TheVectorKernelsArithmeticIsExact)
{
    std::uint32_t wrong = 0;
    for (std::uint32_t sum = 0; sum <= 999 * 1000; ++sum) {
        const auto level = static_cast<std::uint32_t>(static_cast<float>(sum) * 0.001f);
        if (level != sum / 1000 && ++wrong < 5)
            ADD_FAILURE() << sum << ": " << level;
    }
    for (std::uint32_t v = 0; v < 1000; ++v) {
        const std::uint32_t hundreds = v * 656 >> 16, rest = v - hundreds * 100;
        const std::uint32_t tens = rest * 6554 >> 16, tenths = v * 6554 >> 16;
        if ((hundreds != v / 100 || tens != v / 10 % 10 || tenths != v / 10) && ++wrong < 5)
            ADD_FAILURE() << v << ": " << hundreds << " " << tens << " " << tenths;
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(Level, TextIsTheDecimalAndABlank)
{
    const std::uint64_t values[] = {0, 1, 9, 10, 99, 100, 255, 999, 1000, 65535,
                                    4294967296u, UINT64_MAX};
    for (std::uint64_t v : values) {
        char buf[32];
        char* end = level::put(buf, v);
        EXPECT_EQ(std::string(buf, end), std::to_string(v) + " ");
    }
    for (std::uint64_t v = 0; v < 1000; ++v) {
        char buf[32];
        char* end = level::put(buf, v);
        ASSERT_EQ(std::string(buf, end), std::to_string(v) + " ");
    }
}

}  // namespace
