// grayconv's engine against a plain model of the conversion, and its two
// builds against each other: the program, which converts small images on one
// thread and large ones in windows of 1.5 MiB cut into chunks for every core,
// and its test variant, whose windows are 64 bytes and whose chunks are a
// few bytes, converted by four threads. Inputs are made so that numbers,
// comments, whitespace runs and pixels straddle window and chunk edges, and
// so that errors fall on either side of them. Every run must give the same
// message, status and output.ppm as the model.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kernels/table.hpp"

namespace {

using harness::escaped;

const std::string& prompt = harness::text::gray_prompt;
const std::string& earlier = harness::earlier_graymap;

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
    const Outcome bad_magic{harness::text::bad_magic, std::nullopt};
    const Outcome invalid{harness::text::invalid, std::nullopt};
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
// largest samples, and damage of every kind. A plain maker writes what most
// files hold, and what the kernels read fastest: samples mostly below 1000
// between single blanks and line ends, with now and then a longer number,
// leading zeros or a long run of whitespace, but no comment.
class Maker {
public:
    explicit Maker(unsigned seed, bool plain = false) : rng_(seed), plain_(plain) {}

    std::string image()
    {
        const unsigned shape = pick(8);
        const unsigned side = plain_ ? 12 : 6;
        unsigned width = 1 + pick(side), height = 1 + pick(side);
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
        if (plain_)
            return pick(20) == 0 ? static_cast<std::uint32_t>(rng_()) >> pick(32)
                                 : pick(3) == 0 ? pick(1000) : pick(256);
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
        if (plain_)
            return std::string(pick(16) == 0 ? 1 + pick(pick(4) == 0 ? 70 : 3) : 0, '0') +
                   std::to_string(v);
        std::string zeros(pick(8) == 0 ? pick(150) : 0, '0');
        return zeros + std::to_string(v);
    }

    // Between two numbers: at least one byte of whitespace or a comment,
    // unless may_be_empty (after the magic).
    std::string separator(bool may_be_empty)
    {
        static const char* const pieces[] = {" ", "\t", "\n", "\r\n", "\r", "\v", "\f", "  "};
        std::string s;
        if (plain_) {
            if (may_be_empty && pick(2) == 0)
                return s;
            switch (pick(40)) {
            case 0:  // across a block or two
                return std::string(60 + pick(80), pick(2) ? ' ' : '\n');
            case 1:
            case 2:
            case 3:
                return pieces[pick(8)];
            default:
                return pick(6) == 0 ? "\n" : " ";
            }
        }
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
    bool plain_;
};

struct Case {
    std::string what;
    std::string input;
};

// Runs that reach far across the test variant's windows and chunks.
std::vector<Case> long_runs()
{
    return {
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
}

// Images large enough for the program's own windows and threads: several
// windows of 1.5 MiB, with numbers, comments and rows across their edges.
TEST(Engine, LargeImagesOnEveryCore)
{
    struct {
        const char* what;
        std::string input;
    } const cases[] = {
        {"1500 x 1000", harness::image(1500, 1000, harness::rough(1))},
        {"a row of 1000000 pixels", harness::image(1000000, 1, harness::rough(2))},
        {"a column of 1000000 pixels", harness::image(1, 1000000, harness::rough(3))},
        {"a number with 5000000 leading zeros",
         "P3 2 1 255\n" + std::string(5000000, '0') + "255 0 0 1 1 1"},
        {"a comment of 9000000 bytes", "P3 1 1 255 1#" + std::string(9000000, '#') + "\n2 3"},
    };
    for (const auto& c : cases)
        expect_as_model(GRAYCONV, c.input, c.what);
    std::string cut = harness::image(1200, 1000, harness::rough(4));
    cut.resize(cut.size() - 7);
    expect_as_model(GRAYCONV, cut, "a large image cut short");
    std::string bad = harness::image(1200, 1000, harness::rough(5));
    bad[bad.size() / 2 + 3] = 'x';
    expect_as_model(GRAYCONV, bad, "a large image with a bad byte halfway");
}

// Each kernel, forced in a build of each size of window, against the model:
// on this processor the program chooses one, and CI must see every kernel
// that its processor can run. The forced builds are one a row of the
// program's kernel table (kernels/rows.hpp), listed by the build.
struct Kernel {
    const char* name;
    const char* program;
    const char* tiny;
};

const Kernel forced[] = {
#include "forced_kernels.inc"
};

// The program and its test variant as built, with the kernel the processor
// chooses at start-up: a row beside the forced ones for what they all share.
const Kernel chosen = {"chosen", GRAYCONV, GRAYCONV_TINY};

// Named in failures by the kernel's name.
void PrintTo(const Kernel& k, std::ostream* out) { *out << k.name; }

std::string why_not(const Kernel& k)
{
    if (std::string(k.name) == chosen.name)
        return "";
    const std::size_t row = kernel::find(k.name);
    if (row == kernel::count)
        return std::string("the ") + k.name + " kernel is not in the program's table";
    if (!kernel::table[row].runs())
        return std::string("this processor lacks ") + kernel::table[row].needs + ", which the " +
               k.name + " kernel needs";
    return "";
}

// Every row of the table, in its order, has its forced builds: the build
// read the same rows as the compiler did.
TEST(KernelTable, EveryRowIsForcedInABuild)
{
    ASSERT_EQ(std::size(forced), kernel::count);
    for (std::size_t i = 0; i < kernel::count; ++i)
        EXPECT_STREQ(forced[i].name, kernel::table[i].name) << "row " << i;
}

class Kernels : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override
    {
        const std::string reason = why_not(GetParam());
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }

    void expect_both(const std::string& input, const std::string& what)
    {
        const Kernel& k = GetParam();
        expect_as_model(k.program, input, std::string(k.name) + ": " + what);
        expect_as_model(k.tiny, input, std::string(k.name) + ", tiny windows: " + what);
    }
};

// The tests every build runs, the chosen one too; the sweeps below are for
// the forced builds alone, which hold the same kernels.
class Builds : public Kernels {};

TEST_P(Builds, AgreeWithTheModelOnMadeImages)
{
    Maker mixed(20261223), plain(20261224, true);
    for (int i = 0; i < 150 && !HasFailure(); ++i) {
        expect_both(mixed.image(), "image " + std::to_string(i));
        expect_both(plain.image(), "plain image " + std::to_string(i));
    }
}

TEST_P(Builds, LongRuns)
{
    for (const auto& c : long_runs())
        expect_both(c.input, c.what);
}

// A number that runs across the end of a 64-byte block the program reads at
// once, into a block with a comment, which is read a byte at a time: the
// second block must not take the number's last digits for a sample.
TEST_P(Builds, NumberAcrossABlockIntoAComment)
{
    for (std::size_t shift = 0; shift < 12; ++shift)
        expect_both("P3 2 1 255\n" + std::string(56 + shift, ' ') + "1234 5 6 #c\n 7 8 9",
                    "shift " + std::to_string(shift));
}

// Numbers of every length up to 4294967295 at every place in a 64-byte
// block, runs of digits as long as a block, and the bytes right after the
// last sample, which are never examined.
TEST_P(Kernels, NumbersAtEveryPlaceInABlock)
{
    const std::string twelve = "1 22 333 4444 0 00 000 0000 255 999 1000 4294967295";
    for (std::size_t shift = 0; shift < 66 && !HasFailure(); ++shift) {
        const std::string pad(shift, ' ');
        const std::string at = ", shift " + std::to_string(shift);
        std::string image = "P3 4 6 255\n" + pad;
        for (int i = 0; i < 6; ++i)
            image += twelve + (i % 2 != 0 ? "\n" : " ");
        expect_both(image, "numbers of every length" + at);
        std::string large = image;
        large.replace(large.rfind("4294967295"), 10, "4294967296");
        expect_both(large, "the last sample too large" + at);
        expect_both(image.substr(0, image.size() - 1) + "x", "a stray byte after the last sample" + at);
        expect_both(image.substr(0, image.size() - 1), "the last sample at the end of the file" + at);
        std::string stray = image;
        stray.insert(stray.size() - twelve.size() - 1, "x");
        expect_both(stray, "a stray byte before the last pixels" + at);
        expect_both("P3 2 1 255\n" + pad + std::string(62, '0') + "7 " + std::string(63, '0') + "8\n" +
                        std::string(64, '0') + "9 " + std::string(65, '0') + "1 00255 0001",
                    "leading zeros as long as a block" + at);
        expect_both("P3 1 1 255\n" + pad + "1 2 " + std::string(64, '9'),
                    "64 nines across blocks" + at);
    }
}

// Pixels of every shape of three numbers of one to three digits, each after
// a single whitespace byte of every kind, from every place in a block, in
// rows of several widths; and the same with now and then what no such
// shape holds: two separators, a number of four digits, or one too large.
TEST_P(Kernels, PixelsOfEveryShape)
{
    const char* const numbers[3][3] = {{"7", "0", "9"}, {"42", "10", "00"}, {"255", "007", "999"}};
    const char* const separators[] = {" ", "\n", "\t", "\r", "\v", "\f"};
    const char* const breaks[] = {"  ", "1000", "\r\n", "4294967296"};
    for (unsigned width : {1u, 2u, 5u, 27u}) {
        for (std::size_t shift = 0; shift < 20 && !HasFailure(); ++shift) {
            for (unsigned broken = 0; broken <= 4; ++broken) {
                std::string s = "P3 " + std::to_string(width) + " " +
                                std::to_string(270 / width) + " 255\n" + std::string(shift, ' ');
                unsigned n = 0;
                for (unsigned pixel = 0; pixel < 270; ++pixel) {
                    const unsigned shape = pixel % 27;
                    for (unsigned k = 0, lengths = shape; k < 3; ++k, lengths /= 3, ++n) {
                        if (broken != 0 && n % 37 == 36)
                            s += breaks[broken - 1];
                        else
                            s += numbers[lengths % 3][n / 27 % 3];
                        s += separators[n % 6 == 5 ? n / 6 % 6 : 0];
                    }
                }
                expect_both(s, "width " + std::to_string(width) + ", shift " +
                                   std::to_string(shift) + ", break " + std::to_string(broken));
            }
        }
    }
}

// A run of plain pixels long enough for every kernel's block reading, 40
// pixels of 1 to 3 digits in rows of 8, with a byte just outside the ranges
// of digits and whitespace (or one far outside them) at places that fall
// on every place in a block: the run is refused there. The same bytes right
// after the last sample are never examined.
TEST_P(Kernels, BytesBesideTheDigitsAndWhitespace)
{
    std::string run;
    for (unsigned i = 0; i < 120; ++i)
        run += std::to_string(i * 37 % 1000 >> (i % 3 * 3)) + (i % 15 == 14 ? "\n" : " ");
    const char strays[] = {'\x08', '\x0e', '/', ':', '\x1f', '\x7f', '\x80', '\xff'};
    for (std::size_t at = 0; at < 66 && !HasFailure(); ++at) {
        const std::string image = "P3 8 5 255\n" + std::string(at % 3, '\n') + run;
        const char stray = strays[at % 8];
        const std::string what = ", byte " + std::to_string(static_cast<unsigned char>(stray));
        std::string bad = image;
        bad.insert(bad.size() - run.size() + at * 5 % run.size(), 1, stray);
        expect_both(bad, "in the pixels, place " + std::to_string(at) + what);
        std::string pad = "P3 8 5 255\n" + std::string(at, ' ') + run;
        pad.back() = stray;
        expect_both(pad + "1 2 3", "after the last sample, shift " + std::to_string(at) + what);
    }
}

// Numbers after the image's last sample, which are not samples: the image
// ends at every place in a block, in the middle of long plain runs.
TEST_P(Kernels, NumbersAfterTheImage)
{
    std::string after;
    for (unsigned i = 0; i < 200; ++i)
        after += std::to_string(i % 256) + " ";
    for (std::size_t shift = 0; shift < 66 && !HasFailure(); ++shift) {
        std::string s = "P3 9 5 255\n" + std::string(shift, ' ');
        for (unsigned i = 0; i < 135; ++i)
            s += std::to_string((i * 101) % 256) + (i % 9 == 8 ? "\n" : " ");
        s.pop_back();
        expect_both(s + " " + after, "trailing numbers, shift " + std::to_string(shift));
        expect_both(s + "\n" + after + "x 4294967296 #", "trailing numbers and damage, shift " +
                                                            std::to_string(shift));
        expect_both(s + "0 " + after, "the last sample runs on, shift " + std::to_string(shift));
    }
}

// Plain pixels of 6 to 12 bytes ("1 2 3 " to "255 255 255 "), which the
// fastest paths read whole, filling exactly `bytes` bytes (0 or at least 6).
std::string plain_pixels_of(std::size_t bytes)
{
    static const char* const by_length[] = {"1 2 3 ",     "10 2 3 ",     "10 20 3 ",
                                            "10 20 30 ",  "100 20 30 ",  "100 200 30 ",
                                            "100 200 255 "};
    std::string s;
    while (bytes >= 12 + 6) {
        s += by_length[6];
        bytes -= 12;
    }
    if (bytes > 12) {  // two pixels, of 6 and bytes - 6
        s += by_length[0];
        bytes -= 6;
    }
    if (bytes >= 6)
        s += by_length[bytes - 6];
    return s;
}

// The header of a one-row image of the whole pixels in `pixels`, which
// holds numbers between whitespace only.
std::string row_header(const std::string& pixels)
{
    std::size_t numbers = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i)
        numbers += is_digit(pixels[i]) && (i == 0 || !is_digit(pixels[i - 1]));
    return "P3 " + std::to_string(numbers / 3) + " 1 255\n";
}

// More numbers after the image's last sample are never read: they follow
// it at every place in a block, in rows and columns of every length up to
// a few blocks of pixels, after a last sample of every length, and they
// look like more pixels, which the fastest paths would take whole were
// their limits one pixel too far.
TEST_P(Kernels, NumbersAfterTheLastSample)
{
    expect_both("P3 1 1 255\n1 2 3 4 5 6\n", "one pixel and then another");
    const std::string more_pixels = [] {
        std::string s;
        for (int i = 0; i < 24; ++i)
            s += std::to_string(i * 37 % 256) + " " + std::to_string(i * 11 % 100) + " 7 ";
        return s;
    }();
    const std::string afters[] = {" " + more_pixels, "\n4 5 6 1234 4294967296 99999999999\n"};
    for (const std::string& after : afters) {
        const bool pixels_after = &after == &afters[0];
        // The number of pixels, each of 6 bytes, so that the last sample
        // falls at every place of the nine pixels a block holds.
        for (unsigned n = 1; n <= 40 && !HasFailure(); ++n) {
            std::string pixels;
            for (unsigned i = 0; i < n; ++i)
                pixels += std::to_string(i % 10) + " 2 3" + (i + 1 < n ? " " : "");
            const std::string at = ", " + std::to_string(n) + " pixels";
            expect_both("P3 " + std::to_string(n) + " 1 255\n" + pixels + after, "a row" + at);
            expect_both("P3 1 " + std::to_string(n) + " 255\n" + pixels + after, "a column" + at);
        }
        // The last sample, of one, three or four digits, at every place of a
        // block, after more than 80 bytes of plain pixels, followed by what
        // looks like more of them.
        for (const char* last : {"7", "255", "1000"}) {
            for (std::size_t shift = 0; shift < 64 && pixels_after && !HasFailure(); ++shift) {
                const std::string pixels =
                    std::string(shift, ' ') + plain_pixels_of(120) + "1 2 " + last;
                expect_both(row_header(pixels) + pixels + after,
                            std::string("last sample ") + last + ", shift " + std::to_string(shift));
            }
        }
    }
}

// Every byte value next to a sample, after and before it, among plain
// pixels that the fastest paths read whole: each byte must be taken as
// whitespace, a digit or a refusal exactly as the rules have it, bytes next
// to the digit and whitespace ranges ('/', ':', 0x08, 0x0E) and those with
// the top bit set as much as any.
TEST_P(Kernels, EveryByteNextToASample)
{
    const std::string before = plain_pixels_of(96), after = plain_pixels_of(120);
    for (unsigned byte = 0; byte < 256 && !HasFailure(); ++byte) {
        const std::string b(1, static_cast<char>(byte));
        // Placed at every place of a block as the value changes.
        const std::string pad(byte % 64, '\n');
        const std::string at = ", byte " + std::to_string(byte);
        // The tiny windows only where the byte follows a sample: they add
        // the classification of short blocks, the same for every placing.
        const Kernel& k = GetParam();
        const std::string whole = row_header(before + "9 8 7 " + after);
        expect_both(whole + pad + before + "9 8 7" + b + " " + after, "right after a sample" + at);
        expect_as_model(k.program, whole + pad + before + "9 8 " + b + "7 " + after,
                        std::string(k.name) + ": right before a sample" + at);
        expect_as_model(k.program,
                        row_header(before + "9 8 7") + pad + before + "9 8 7" + b + after,
                        std::string(k.name) + ": right after the last sample" + at);
    }
}

// A plain pixel of three numbers of three digits at every place a block
// can hold it, the last of them, or the next number, a digit longer: the
// AVX2 kernel reads such a pixel whole from its first byte, up to byte 52 of
// a block, and must see the fourth digit that no such pixel has.
TEST_P(Kernels, LongerNumberAfterAWholePixel)
{
    const char* const pixels[] = {"255 254 253 1234 ", "255 254 2531 ", "255 254 253 4294967296 ",
                                  "255 254 253 1 "};
    for (const char* pixel : pixels) {
        for (std::size_t at = 0; at < 64 && !HasFailure(); ++at) {
            // The pixel `at` bytes into the pixels, or after `at` blanks.
            const std::string lead = at == 0 || at >= 6 ? plain_pixels_of(at) : std::string(at, ' ');
            const std::string s = lead + pixel + plain_pixels_of(150);
            expect_both(row_header(s) + s, std::string("'") + pixel + "' at " + std::to_string(at));
        }
    }
}

// Runs of plain pixels of a few hundred samples, each ended by a comment,
// which hands the next run to the fastest paths at any place of a pixel:
// they gather the samples of many blocks before taking them, finish a pixel
// begun from what they gathered, and move what is left of them back to make
// room, however many are left.
TEST_P(Kernels, PlainRunsBegunInAPixel)
{
    std::mt19937 rng(30);
    for (unsigned variant = 0; variant < 48 && !HasFailure(); ++variant) {
        std::string pixels;
        std::uint64_t samples = 0;
        for (int run = 0; run < 10; ++run) {
            for (auto n = 450 + rng() % 250; n != 0; --n, ++samples) {
                pixels += std::to_string(rng() % 4 == 0 ? rng() % 10 : rng() % 256);
                pixels += rng() % 16 == 0 ? '\n' : ' ';
            }
            pixels += "#c\n";
        }
        const std::uint64_t width = 7 + variant;
        const std::string s = "P3 " + std::to_string(width) + " " +
                              std::to_string(samples / 3 / width) + " 255\n" + pixels;
        expect_both(s, "variant " + std::to_string(variant));
    }
}

// A large plain image on every core, cut into chunks that end anywhere in a
// number or a pixel.
TEST_P(Kernels, LargePlainImageOnEveryCore)
{
    std::mt19937 rng(6);
    const unsigned width = 1999, height = 700;
    std::string s = "P3\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (std::uint64_t i = 0; i < std::uint64_t{width} * height * 3; ++i) {
        s += std::to_string(rng() % 16 == 0 ? rng() % 1000 : rng() % 256);
        s += rng() % 15 == 0 ? '\n' : ' ';
    }
    expect_as_model(GetParam().program, s, std::string(GetParam().name) + ": 1999 x 700");
}

std::string kernel_name(const ::testing::TestParamInfo<Kernel>& kernel)
{
    return kernel.param.name;
}

INSTANTIATE_TEST_SUITE_P(Forced, Kernels, ::testing::ValuesIn(forced), kernel_name);
INSTANTIATE_TEST_SUITE_P(Forced, Builds, ::testing::ValuesIn(forced), kernel_name);
INSTANTIATE_TEST_SUITE_P(Chosen, Builds, ::testing::Values(chosen), kernel_name);

}  // namespace
