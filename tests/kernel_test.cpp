// Every kernel of grayconv's table, inside this one process, against the
// model of the conversion. Each case is a P3 image; its pixels are laid out
// in a buffer as the program's windows are (room before them, zeroed slack
// after), converted by the kernel as one chunk, as a small image is, and as
// chunks cut at places picked from the case, a few bytes or a few blocks
// long, as the windows of a large image and of the test build are. The
// chunks' texts, joined in file order as the engine joins them, must be the
// model's graymap, or fail where the model refuses the image. Each chunk
// must also give back what the plain rules say of its bytes: the samples
// that start in it, and whether it ends inside a comment. A kernel the
// processor cannot run is skipped, saying why.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chunk.hpp"
#include "window.hpp"
#include "kernels/table.hpp"
#include "model.hpp"

namespace {

using harness::escaped;
using model::is_digit;

// The plain reading of the pixels, a byte at a time: before each byte,
// whether it lies inside a comment and how many numbers start before it.
struct Plain {
    std::vector<bool> in_comment;
    std::vector<std::uint64_t> numbers;

    explicit Plain(const std::string& pixels)
        : in_comment(pixels.size() + 1), numbers(pixels.size() + 1)
    {
        bool comment = false, digit_before = false;
        std::uint64_t count = 0;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            in_comment[i] = comment;
            numbers[i] = count;
            const char c = pixels[i];
            if (comment) {
                comment = c != '\n' && c != '\r';
                digit_before = false;
            } else if (c == '#') {
                comment = true;
                digit_before = false;
            } else {
                count += is_digit(c) && !digit_before;
                digit_before = is_digit(c);
            }
        }
        in_comment[pixels.size()] = comment;
        numbers[pixels.size()] = count;
    }
};

struct Joined {
    bool whole = false;  // every sample taken, none refused
    std::string text;
    std::string fault;  // a chunk that broke its contract, said how
};

// Converts the pixels in chunks that end at the offsets in ends (the last
// of them the pixels' end), placed shift bytes into the buffer, and joins
// them as the engine does: the first refusal in file order wins, and the
// samples that chunks share make the pixels between them.
Joined convert_in_chunks(kernel::Convert convert, const model::Header& h,
                         const std::string& pixels, const Plain& plain,
                         const std::vector<std::size_t>& ends, std::size_t shift)
{
    // The room holds digits, which no chunk may take for its own.
    std::vector<unsigned char> buffer(window::room + shift + pixels.size() + window::slack, '7');
    unsigned char* const data = buffer.data() + window::room + shift;
    std::memcpy(data, pixels.data(), pixels.size());
    std::memset(data + pixels.size(), 0, window::slack);

    const std::uint64_t total = h.width * h.height * 3;
    const auto width = static_cast<std::uint32_t>(h.width);
    Joined got;
    std::vector<std::uint32_t> pending;
    std::uint64_t taken = 0;
    std::size_t from = 0;
    for (std::size_t end : ends) {
        if (taken == total)
            break;
        std::vector<char> text(end - from + text_room);
        Chunk c{};
        c.begin = data + from;
        c.end = data + end;
        c.in_comment = plain.in_comment[from];
        c.first = plain.numbers[from];
        c.limit = c.first < total ? total - c.first : 0;
        c.width = width;
        c.text = text.data();
        convert(c);
        const std::string at = "the chunk of bytes " + std::to_string(from) + " to " +
                               std::to_string(end);
        if (c.error != Outcome::ok)
            return got;
        const std::uint64_t starting = plain.numbers[end] - plain.numbers[from];
        const std::uint64_t samples = starting < c.limit ? starting : c.limit;
        if (c.samples != samples) {
            got.fault = at + " took " + std::to_string(c.samples) + " samples, not " +
                        std::to_string(samples);
            return got;
        }
        if (samples < c.limit && c.ends_in_comment != plain.in_comment[end]) {
            got.fault = at + " ends in a comment or not, wrongly";
            return got;
        }
        if (c.text_length > end - from + 16) {
            got.fault = at + " wrote more text than its bytes allow";
            return got;
        }
        for (unsigned i = 0; i < c.heads; ++i) {
            pending.push_back(c.head[i]);
            if (pending.size() == 3) {
                const std::uint64_t pixel = (c.first + i) / 3;
                got.text += model::pixel_text(pending[0], pending[1], pending[2],
                                              pixel % width == 0);
                pending.clear();
            }
        }
        got.text.append(text.data(), c.text_length);
        for (unsigned i = 0; i < c.tails; ++i)
            pending.push_back(c.tail[i]);
        taken = c.first + c.samples;
        from = end;
    }
    got.whole = taken == total;
    return got;
}

// The ends of chunks of shortest to longest bytes each, from a generator
// seeded by the case, each moved back to the start of a number it would cut
// in two, as the program's windows end before the number they cut. In
// pixels of more than 16 KiB, only the first and the last 8 KiB are cut so.
std::vector<std::size_t> cuts(const std::string& pixels, std::size_t shortest,
                              std::size_t longest, std::mt19937& rng)
{
    constexpr std::size_t edge = 8 << 10;
    const std::size_t length = pixels.size();
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    while (at < length) {
        const bool inside = length > 2 * edge && at >= edge && at + edge < length;
        at += inside ? edge / 2 + rng() % edge : shortest + rng() % (longest - shortest + 1);
        std::size_t end = at < length ? at : length;
        while (end < length && end > 0 && is_digit(pixels[end - 1]) && is_digit(pixels[end]))
            --end;
        if (end > (ends.empty() ? 0 : ends.back()))
            ends.push_back(end);
    }
    if (ends.empty() || ends.back() != length)
        ends.push_back(length);
    return ends;
}

class Kernels : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override
    {
        const kernel::Kernel& k = kernel::table[GetParam()];
        if (!k.runs())
            GTEST_SKIP() << "this processor lacks " << k.needs << ", which the " << k.name
                         << " kernel needs";
    }

    // The image as the model has it, in each layout of its chunks.
    void expect_as_model(const std::string& input, const std::string& what)
    {
        model::Header h;
        ASSERT_EQ(model::read_header(input, h), model::Start::ok) << what << ": a bad header";
        const model::Outcome want = model::convert(input);
        const std::string pixels = input.substr(h.pixels_at);
        const Plain plain(pixels);
        std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>()(input)));
        const struct {
            const char* name;
            std::vector<std::size_t> ends;
            std::size_t shift;
        } layouts[] = {
            {"one chunk", {pixels.size()}, 0},
            {"chunks of a few bytes", cuts(pixels, 1, 12, rng), rng() % 64},
            {"chunks of a few blocks", cuts(pixels, 60, 400, rng), rng() % 64},
        };
        const kernel::Kernel& k = kernel::table[GetParam()];
        for (const auto& layout : layouts) {
            const Joined got = convert_in_chunks(k.convert, h, pixels, plain, layout.ends,
                                                 layout.shift);
            const std::string where = std::string(k.name) + ", " + layout.name + ": " + what;
            EXPECT_EQ(got.fault, "") << where << "\n" << escaped(input.substr(0, 400));
            if (!got.fault.empty())
                return;
            EXPECT_EQ(got.whole, want.image.has_value())
                << where << (got.whole ? ": converted an image the model refuses"
                                       : ": refused an image the model converts")
                << "\n" << escaped(input.substr(0, 400));
            if (got.whole && want.image) {
                EXPECT_TRUE(model::graymap_header(h) + got.text == *want.image)
                    << where << ": the graymap differs from the model's\n"
                    << escaped(input.substr(0, 400));
            }
        }
    }
};

// Images of every kind from the makers: separators of every kind and
// length, comments, leading zeros, the largest samples, damage; and plain
// ones, of the samples the fastest paths read.
TEST_P(Kernels, AgreeWithTheModelOnMadeImages)
{
    model::Maker mixed(20261223), plain(20261224, true);
    for (int i = 0; i < 600 && !HasFailure(); ++i) {
        std::string image = mixed.image();
        model::Header h;
        if (model::read_header(image, h) == model::Start::ok)
            expect_as_model(image, "image " + std::to_string(i));
        image = plain.image();
        if (model::read_header(image, h) == model::Start::ok)
            expect_as_model(image, "plain image " + std::to_string(i));
    }
}

TEST_P(Kernels, LongRuns)
{
    for (const auto& c : model::long_runs())
        expect_as_model(c.input, c.what);
}

// A number that runs across the end of a 64-byte block, into a block with
// a comment, which is read a byte at a time: the second block must not take
// the number's last digits for a sample.
TEST_P(Kernels, NumberAcrossABlockIntoAComment)
{
    for (std::size_t shift = 0; shift < 12; ++shift)
        expect_as_model("P3 2 1 255\n" + std::string(56 + shift, ' ') + "1234 5 6 #c\n 7 8 9",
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
        expect_as_model(image, "numbers of every length" + at);
        std::string large = image;
        large.replace(large.rfind("4294967295"), 10, "4294967296");
        expect_as_model(large, "the last sample too large" + at);
        expect_as_model(image.substr(0, image.size() - 1) + "x",
                        "a stray byte after the last sample" + at);
        expect_as_model(image.substr(0, image.size() - 1),
                        "the last sample at the end of the file" + at);
        std::string stray = image;
        stray.insert(stray.size() - twelve.size() - 1, "x");
        expect_as_model(stray, "a stray byte before the last pixels" + at);
        expect_as_model("P3 2 1 255\n" + pad + std::string(62, '0') + "7 " +
                            std::string(63, '0') + "8\n" + std::string(64, '0') + "9 " +
                            std::string(65, '0') + "1 00255 0001",
                        "leading zeros as long as a block" + at);
        expect_as_model("P3 1 1 255\n" + pad + "1 2 " + std::string(64, '9'),
                        "64 nines across blocks" + at);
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

// Numbers of four digits or more, of every length up to ten, after plain
// pixels that the fastest paths read, set apart by one, two or three
// whitespace bytes and placed at every place of a block: each is handed
// from the fast paths to the walk and back whole.
TEST_P(Kernels, LongNumbersApartByOneToThreeBytes)
{
    const char* const longs[] = {"1000", "65535", "999999", "4294967295", "0001", "00000255"};
    const char* const gaps[] = {" ", "  ", " \n ", "\t\r", "\r\n"};
    for (std::size_t gap = 0; gap < std::size(gaps) && !HasFailure(); ++gap) {
        for (std::size_t shift = 0; shift < 64 && !HasFailure(); ++shift) {
            std::string s = std::string(shift, ' ') + plain_pixels_of(96);
            // Long numbers in runs of one to six, between short ones.
            for (unsigned run = 1; run <= 6; ++run) {
                for (unsigned i = 0; i < run; ++i)
                    s += std::string(longs[(run + i) % std::size(longs)]) + gaps[gap];
                s += std::to_string(run * 37 % 256) + gaps[(gap + run) % std::size(gaps)];
            }
            s += plain_pixels_of(150);
            // Whole pixels only: pad the numbers to a multiple of three.
            std::size_t numbers = 0;
            for (std::size_t i = 0; i < s.size(); ++i)
                numbers += is_digit(s[i]) && (i == 0 || !is_digit(s[i - 1]));
            for (; numbers % 3 != 0; ++numbers)
                s += "7 ";
            expect_as_model("P3 " + std::to_string(numbers / 3) + " 1 255\n" + s,
                            "gap " + std::to_string(gap) + ", shift " + std::to_string(shift));
        }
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
        for (std::size_t shift = 0; shift < 64 && !HasFailure(); ++shift) {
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
                expect_as_model(s, "width " + std::to_string(width) + ", shift " +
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
        expect_as_model(bad, "in the pixels, place " + std::to_string(at) + what);
        std::string pad = "P3 8 5 255\n" + std::string(at, ' ') + run;
        pad.back() = stray;
        expect_as_model(pad + "1 2 3", "after the last sample, shift " + std::to_string(at) + what);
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
        const std::string at = ", shift " + std::to_string(shift);
        expect_as_model(s + " " + after, "trailing numbers" + at);
        expect_as_model(s + "\n" + after + "x 4294967296 #", "trailing numbers and damage" + at);
        expect_as_model(s + "0 " + after, "the last sample runs on" + at);
    }
}

// More numbers after the image's last sample are never read: they follow
// it at every place in a block, in rows and columns of every length up to
// a few blocks of pixels, after a last sample of every length, and they
// look like more pixels, which the fastest paths would take whole were
// their limits one pixel too far.
TEST_P(Kernels, NumbersAfterTheLastSample)
{
    expect_as_model("P3 1 1 255\n1 2 3 4 5 6\n", "one pixel and then another");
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
            expect_as_model("P3 " + std::to_string(n) + " 1 255\n" + pixels + after, "a row" + at);
            expect_as_model("P3 1 " + std::to_string(n) + " 255\n" + pixels + after,
                            "a column" + at);
        }
        // The last sample, of one, three or four digits, at every place of a
        // block, after more than 80 bytes of plain pixels, followed by what
        // looks like more of them.
        for (const char* last : {"7", "255", "1000"}) {
            for (std::size_t shift = 0; shift < 64 && pixels_after && !HasFailure(); ++shift) {
                const std::string pixels =
                    std::string(shift, ' ') + plain_pixels_of(120) + "1 2 " + last;
                expect_as_model(row_header(pixels) + pixels + after,
                                std::string("last sample ") + last + ", shift " +
                                    std::to_string(shift));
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
        const std::string whole = row_header(before + "9 8 7 " + after);
        expect_as_model(whole + pad + before + "9 8 7" + b + " " + after,
                        "right after a sample" + at);
        expect_as_model(whole + pad + before + "9 8 " + b + "7 " + after,
                        "right before a sample" + at);
        expect_as_model(row_header(before + "9 8 7") + pad + before + "9 8 7" + b + after,
                        "right after the last sample" + at);
    }
}

// A plain pixel of three numbers of three digits at every place a block
// can hold it, the last of them, or the next number, a digit longer: a
// kernel that reads such a pixel whole must see the fourth digit that no
// such pixel has.
TEST_P(Kernels, LongerNumberAfterAWholePixel)
{
    const char* const pixels[] = {"255 254 253 1234 ", "255 254 2531 ", "255 254 253 4294967296 ",
                                  "255 254 253 1 "};
    for (const char* pixel : pixels) {
        for (std::size_t at = 0; at < 64 && !HasFailure(); ++at) {
            // The pixel `at` bytes into the pixels, or after `at` blanks.
            const std::string lead =
                at == 0 || at >= 6 ? plain_pixels_of(at) : std::string(at, ' ');
            const std::string s = lead + pixel + plain_pixels_of(150);
            expect_as_model(row_header(s) + s, std::string("'") + pixel + "' at " +
                                                   std::to_string(at));
        }
    }
}

// The levels on both sides of every whole number, where the division of the
// weighted sum by 1000 is most easily one off: for each level k from 1 to
// 999, a pixel whose exact weighted sum is k - 0.001 and one whose sum is
// k, where there are such pixels, in plain runs that the fastest paths
// read: every level's text among them.
TEST_P(Kernels, LevelsOnBothSidesOfEveryWholeNumber)
{
    // A pixel of samples below 1000 whose sum red 299 + green 587 + blue 114
    // is sum, if there is one (near 0 and 999000 some sums have none): for
    // each green, the blues that leave a red below 1000.
    const auto pixel_of = [](std::int64_t sum) {
        for (std::int64_t g = 0; g < 1000; ++g) {
            const std::int64_t rest = sum - g * 587;
            const std::int64_t low = rest - 999 * 299 > 0 ? (rest - 999 * 299 + 113) / 114 : 0;
            const std::int64_t high = rest / 114 < 999 ? rest / 114 : 999;
            for (std::int64_t b = low; b <= high; ++b)
                if ((rest - b * 114) % 299 == 0)
                    return std::to_string((rest - b * 114) / 299) + " " + std::to_string(g) +
                           " " + std::to_string(b) + " ";
        }
        return std::string();
    };
    std::string s;
    for (std::int64_t k = 1; k <= 999; ++k)
        s += pixel_of(1000 * k - 1) + pixel_of(1000 * k);
    for (unsigned width : {1996u, 16u, 7u})
        expect_as_model("P3 " + std::to_string(width) + " " + std::to_string(1996 / width) +
                            " 999\n" + s.substr(0, s.size() - 1),
                        "width " + std::to_string(width));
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
        expect_as_model(s, "variant " + std::to_string(variant));
    }
}

// A large plain image in chunks of every size, ending anywhere in a number
// or a pixel.
TEST_P(Kernels, LargePlainImage)
{
    std::mt19937 rng(6);
    const unsigned width = 1999, height = 300;
    std::string s = "P3\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (std::uint64_t i = 0; i < std::uint64_t{width} * height * 3; ++i) {
        s += std::to_string(rng() % 16 == 0 ? rng() % 1000 : rng() % 256);
        s += rng() % 15 == 0 ? '\n' : ' ';
    }
    expect_as_model(s, "1999 x 300");
}

std::string kernel_name(const ::testing::TestParamInfo<std::size_t>& row)
{
    return kernel::table[row.param].name;
}

INSTANTIATE_TEST_SUITE_P(Table, Kernels, ::testing::Range(std::size_t{0}, kernel::count),
                         kernel_name);

}  // namespace
