// The gray level and its text, tested directly: the integer level used for
// samples of at most 255 must equal the single-precision one for every such
// triple, and the table-made text must read as the plain decimal.

#include <gtest/gtest.h>

#include <cstdint>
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
