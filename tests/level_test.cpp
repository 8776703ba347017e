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

TEST(Level, IntegersEqualSinglePrecisionForEveryTripleUpTo255)
{
    std::uint64_t differences = 0;
    for (std::uint32_t r = 0; r < 256; ++r)
        for (std::uint32_t g = 0; g < 256; ++g)
            for (std::uint32_t b = 0; b < 256; ++b)
                if (level::of(r, g, b) != level::of_floats(r, g, b) && ++differences < 5)
                    ADD_FAILURE() << "(" << r << ", " << g << ", " << b << "): "
                                  << level::of(r, g, b) << " against "
                                  << level::of_floats(r, g, b);
    EXPECT_EQ(differences, 0u);
}

// Checks the integer level against the single-precision one for red from
// `from` to `to` and every green and blue below 1000; the number that differ.
std::uint64_t differences_below_1000(std::uint32_t from, std::uint32_t to)
{
    std::uint64_t differences = 0;
    for (std::uint32_t r = from; r <= to; ++r)
        for (std::uint32_t g = 0; g < 1000; ++g)
            for (std::uint32_t b = 0; b < 1000; ++b)
                if (level::of_small(r, g, b) != level::of_floats(r, g, b) && ++differences < 5)
                    ADD_FAILURE() << "(" << r << ", " << g << ", " << b << "): "
                                  << level::of_small(r, g, b) << " against "
                                  << level::of_floats(r, g, b);
    return differences;
}

TEST(Level, IntegersEqualSinglePrecisionBelow1000)
{
    // Every triple with one sample at an edge (0, 255, 256, 999), and random
    // ones: a sample of the 10^9 that the soak checks.
    std::uint64_t differences = differences_below_1000(998, 999);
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
    EXPECT_EQ(differences_below_1000(0, 999), 0u);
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

// The chain-free kernel (kernel_chain_free.cpp) divides by 1000 in single
// precision and splits levels into digits by multiplication; the same
// operations, one value at a time, must give the integer results for every
// value it meets: weighted sums of samples below 1000, and levels below
// 1000.
TEST(Level, TheChainFreeKernelsArithmeticIsExact)
{
    std::uint32_t wrong = 0;
    for (std::uint32_t sum = 0; sum <= 999 * 1000; ++sum) {
        const auto level = static_cast<std::uint32_t>(static_cast<float>(sum) * 0.001f);
        if (level != sum / 1000 && ++wrong < 5)
            ADD_FAILURE() << sum << ": " << level;
    }
    for (std::uint32_t v = 0; v < 1000; ++v) {
        const std::uint32_t hundreds = v * 656 >> 16, rest = v - hundreds * 100;
        const std::uint32_t tens = rest * 6554 >> 16;
        if ((hundreds != v / 100 || tens != v / 10 % 10) && ++wrong < 5)
            ADD_FAILURE() << v << ": " << hundreds << " " << tens;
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
