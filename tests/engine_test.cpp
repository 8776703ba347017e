// grayconv's engine against a plain model of the conversion, and its two
// builds against each other: the program, which converts small images on one
// thread and large ones in windows of 4 MiB cut into chunks for every core,
// and its test variant, whose windows are 64 bytes and whose chunks are a
// few bytes, converted by four threads. Inputs are made so that numbers,
// comments, whitespace runs and pixels straddle window and chunk edges, and
// so that errors fall on either side of them. Every run must give the same
// message, status and output.ppm as the model.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "harness.hpp"

namespace {

using harness::escaped;

const std::string prompt = "input file name: ";
const std::string earlier = "P2\n1 1\n255\n7 ";

struct Outcome {
    std::string message;
    std::optional<std::string> image;  // none: the earlier output.ppm stays
};

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The conversion as its rules say it, a byte at a time and without any
// speed: the reference the engine is held against.
Outcome model(const std::string& in)
{
    const Outcome bad_magic{"Magic Number P3 expected!", std::nullopt};
    const Outcome invalid{"Invalid P3 image data!", std::nullopt};
    if (in.empty() || in[0] == '\n' || in.size() < 2 || in[1] != '3')
        return bad_magic;
    std::size_t i = 2;
    auto number = [&](std::uint64_t& v) {
        for (;;) {
            while (i < in.size() && is_space(in[i]))
                ++i;
            if (i < in.size() && in[i] == '#') {
                while (i < in.size() && in[i] != '\n' && in[i] != '\r')
                    ++i;
                continue;
            }
            break;
        }
        if (i == in.size() || !is_digit(in[i]))
            return false;
        v = 0;
        for (; i < in.size() && is_digit(in[i]); ++i) {
            v = v * 10 + static_cast<unsigned>(in[i] - '0');
            if (v > UINT32_MAX)
                return false;
        }
        return true;
    };
    std::uint64_t width, height, maxval;
    if (!number(width) || !number(height) || !number(maxval))
        return invalid;
    std::string out = "P2\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                      std::to_string(maxval);
    for (std::uint64_t p = 0; p < width * height; ++p) {
        std::uint64_t rgb[3];
        for (auto& s : rgb)
            if (!number(s))
                return invalid;
        double sum = static_cast<double>(rgb[0]) * 0.299;
        sum += static_cast<double>(rgb[1]) * 0.587;
        sum += static_cast<double>(rgb[2]) * 0.114;
        if (p % width == 0)
            out += '\n';
        out += std::to_string(static_cast<std::uint64_t>(static_cast<float>(sum))) + ' ';
    }
    return {"output file generated: output.ppm", out};
}

void expect_as_model(const char* program, const std::string& input, const std::string& what)
{
    const Outcome want = model(input);
    harness::Result r =
        harness::run(program, "in.ppm\n", {{"in.ppm", input}, {"output.ppm", earlier}});
    EXPECT_EQ(r.out, prompt + want.message) << what << "\n" << escaped(input.substr(0, 400));
    EXPECT_EQ(r.status, want.image ? 0 : 1) << what;
    EXPECT_EQ(r.files.size(), 2u) << what << ": stray or missing files";
    // Compared whole, reported briefly: some images are large.
    EXPECT_TRUE(r.files["output.ppm"] == want.image.value_or(earlier))
        << what << ": output.ppm differs from the model";
}

// Makes P3 files whose tokens fall anywhere: separators of every kind and
// length, comments short and longer than a tiny window, leading zeros, the
// largest samples, and damage of every kind.
class Maker {
public:
    explicit Maker(unsigned seed) : rng_(seed) {}

    std::string image()
    {
        const unsigned shape = pick(8);
        unsigned width = 1 + pick(6), height = 1 + pick(6);
        if (shape == 0)
            width = 1, height = 20 + pick(60);  // a column
        else if (shape == 1)
            width = 20 + pick(60), height = 1;  // a row
        std::string s = pick(2) ? "P3" : "X3";
        s += separator(true) + number(width) + separator(false) + number(height) +
             separator(false) + number(pick(4) ? 255 : 4294967295u);
        for (unsigned i = 0; i < width * height * 3; ++i)
            s += separator(false) + number(sample());
        s += pick(3) ? separator(false) : "";
        return damaged(s);
    }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    std::uint32_t sample()
    {
        switch (pick(10)) {
        case 0:
            return static_cast<std::uint32_t>(rng_());
        case 1:
            return 4294967295u;
        case 2:
            return pick(100000);
        default:
            return pick(256);
        }
    }

    std::string number(std::uint32_t v)
    {
        std::string zeros(pick(8) == 0 ? pick(150) : 0, '0');
        return zeros + std::to_string(v);
    }

    // Between two numbers: at least one byte of whitespace or a comment,
    // unless may_be_empty (after the magic).
    std::string separator(bool may_be_empty)
    {
        static const char* const pieces[] = {" ", "\t", "\n", "\r\n", "\r", "\v", "\f", "  "};
        std::string s;
        const unsigned n = may_be_empty ? pick(3) : 1 + pick(3);
        for (unsigned i = 0; i < n; ++i) {
            switch (pick(12)) {
            case 0:
                s += "#" + std::string(pick(5), '7') + "# 12 " + (pick(2) ? "\n" : "\r");
                break;
            case 1:  // a comment longer than a tiny window
                s += "#" + std::string(100 + pick(200), pick(2) ? '9' : 'x') + "\n";
                break;
            case 2:  // whitespace longer than a tiny window
                s += std::string(70 + pick(100), pick(2) ? ' ' : '\n');
                break;
            default:
                s += pieces[pick(8)];
            }
        }
        // A comment right after a number needs no whitespace; a number after
        // a comment needs its line end, which every comment above has.
        return s;
    }

    std::string damaged(std::string s)
    {
        switch (pick(10)) {
        case 0:  // a byte that is no part of a P3 file
            s.insert(pick(static_cast<unsigned>(s.size()) + 1), 1, "x-+.\0;"[pick(6)]);
            break;
        case 1:  // cut short
            s.resize(pick(static_cast<unsigned>(s.size()) + 1));
            break;
        case 2:  // a number too large
            s.insert(pick(static_cast<unsigned>(s.size()) + 1), " 4294967296 ");
            break;
        case 3:  // garbage after the image, never examined
            s += "garbage 1 2 3 \x01";
            break;
        default:
            break;
        }
        return s;
    }

    std::mt19937 rng_;
};

TEST(Engine, BothBuildsAgreeWithTheModelOnMadeImages)
{
    Maker maker(20261222);
    for (int i = 0; i < 250 && !HasFailure(); ++i) {
        const std::string input = maker.image();
        expect_as_model(GRAYCONV, input, "program, image " + std::to_string(i));
        expect_as_model(GRAYCONV_TINY, input, "test variant, image " + std::to_string(i));
    }
}

// Runs that reach far across the test variant's windows and chunks.
TEST(Engine, LongRunsAcrossTinyWindows)
{
    struct {
        const char* what;
        std::string input;
    } const cases[] = {
        {"a number with 200000 leading zeros",
         "P3 1 1 255\n" + std::string(200000, '0') + "255 0 0"},
        {"a comment of 100000 bytes between samples", "P3 1 1 255 1#" + std::string(100000, '5') +
                                                          "\r2 3"},
        {"100000 blanks, then the last sample", "P3 1 1 255 1 2" + std::string(100000, ' ') + "3"},
        {"an overflow far into a long number",
         "P3 1 1 255 1 2 " + std::string(5000, '0') + "99999999999"},
        {"a file with no line end at all", "P3 4 1 255 1 2 3 4 5 6 7 8 9 10 11 12"},
        {"only carriage returns", "P3\r4 1\r255\r1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r11\r12"},
    };
    for (const auto& c : cases) {
        expect_as_model(GRAYCONV, c.input, std::string("program: ") + c.what);
        expect_as_model(GRAYCONV_TINY, c.input, std::string("test variant: ") + c.what);
    }
}

// A number that runs across the end of a 64-byte block the program reads at
// once, into a block with a comment, which is read a byte at a time: the
// second block must not take the number's last digits for a sample.
TEST(Engine, NumberAcrossABlockIntoAComment)
{
    for (std::size_t shift = 0; shift < 12; ++shift) {
        const std::string input =
            "P3 2 1 255\n" + std::string(56 + shift, ' ') + "1234 5 6 #c\n 7 8 9";
        expect_as_model(GRAYCONV, input, "shift " + std::to_string(shift));
        expect_as_model(GRAYCONV_TINY, input, "test variant, shift " + std::to_string(shift));
    }
}

// Images large enough for the program's own windows and threads: several
// windows of 4 MiB, with numbers, comments and rows across their edges.
std::string large_image(unsigned width, unsigned height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s = "P3\r\n# large\r\n" + std::to_string(width) + " " + std::to_string(height) +
                    "\r\n65535\r\n";
    s.reserve(std::size_t{width} * height * 12 + 64);
    for (std::uint64_t i = 0; i < std::uint64_t{width} * height * 3; ++i) {
        const unsigned v = rng() % 8 == 0 ? rng() % 65536 : rng() % 256;
        s += std::to_string(v);
        switch (rng() % 16) {
        case 0:
            s += " # a comment 1 2 3\r\n";
            break;
        case 1:
            s += "\n";
            break;
        default:
            s += ' ';
        }
    }
    return s;
}

TEST(Engine, LargeImagesOnEveryCore)
{
    struct {
        const char* what;
        std::string input;
    } const cases[] = {
        {"1500 x 1000", large_image(1500, 1000, 1)},
        {"a row of 1000000 pixels", large_image(1000000, 1, 2)},
        {"a column of 1000000 pixels", large_image(1, 1000000, 3)},
        {"a number with 5000000 leading zeros",
         "P3 2 1 255\n" + std::string(5000000, '0') + "255 0 0 1 1 1"},
        {"a comment of 9000000 bytes", "P3 1 1 255 1#" + std::string(9000000, '#') + "\n2 3"},
    };
    for (const auto& c : cases)
        expect_as_model(GRAYCONV, c.input, c.what);
    std::string cut = large_image(1200, 1000, 4);
    cut.resize(cut.size() - 7);
    expect_as_model(GRAYCONV, cut, "a large image cut short");
    std::string bad = large_image(1200, 1000, 5);
    bad[bad.size() / 2 + 3] = 'x';
    expect_as_model(GRAYCONV, bad, "a large image with a bad byte halfway");
}

}  // namespace
