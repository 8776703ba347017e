// Parts of grayconv's stream on their own, without its threads:
// numbers::count_numbers, which counts the numbers that start in a window
// for either state it may begin in; and the windows themselves (window.hpp),
// cut before their last digits, placed one after another from their counts
// or from their converted chunks, and joined in order (OrderedJoin). Each is
// held against a plain reading of its own, on inputs whose numbers, comments
// and pixels fall on every edge of a 64-byte block and of a window. A fault
// here shows elsewhere only as a whole output.ppm that differs.

#include <sys/uio.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "chunk.hpp"
#include "level.hpp"
#include "numbers.hpp"
#include "ordered_join.hpp"
#include "window.hpp"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

struct Counted {
    std::uint64_t numbers;
    bool ends_in_comment;
};

// A byte at a time: the numbers that start in s outside a comment, begun in
// a comment or not.
Counted plain_count(const std::string& s, bool in_comment)
{
    Counted c{0, in_comment};
    bool previous_digit = false;
    for (char b : s) {
        if (c.ends_in_comment) {
            c.ends_in_comment = !is_line_end(b);
            previous_digit = false;
            continue;
        }
        if (b == '#') {
            c.ends_in_comment = true;
            previous_digit = false;
            continue;
        }
        c.numbers += is_digit(b) && !previous_digit;
        previous_digit = is_digit(b);
    }
    return c;
}

// Runs count_numbers on s, with bytes of digits around it, which it may
// read but must not count.
void expect_counts(const std::string& s, const std::string& what)
{
    std::string padded = std::string(numbers::block, '7') + s + std::string(numbers::block, '7');
    const auto* begin = reinterpret_cast<const unsigned char*>(padded.data()) + numbers::block;
    const numbers::Count got = numbers::count_numbers(begin, begin + s.size());
    for (int state = 0; state < 2; ++state) {
        const Counted want = plain_count(s, state == 1);
        EXPECT_EQ(got.numbers[state], want.numbers)
            << what << ", begun " << (state ? "in a comment" : "outside one");
        EXPECT_EQ(got.ends_in_comment[state], want.ends_in_comment)
            << what << ", begun " << (state ? "in a comment" : "outside one");
    }
}

TEST(CountNumbers, NamedCasesAtBlockEdges)
{
    const std::string filler(64, ' ');
    struct {
        const char* what;
        std::string input;
    } const cases[] = {
        {"nothing", ""},
        {"one digit", "7"},
        {"a digit as the 64th byte", std::string(63, ' ') + "7"},
        {"a digit as the 65th byte", std::string(64, ' ') + "7"},
        {"a number across the first block edge", std::string(62, ' ') + "1234 5"},
        {"64 digits, one number", std::string(64, '9')},
        {"130 digits, one number", std::string(130, '9')},
        {"digits and blanks in turn over two blocks", [] {
             std::string s;
             for (int i = 0; i < 64; ++i)
                 s += "1 ";
             return s;
         }()},
        {"a comment across a block edge", std::string(60, ' ') + "#12 34\n5 6"},
        {"a comment that ends at a block edge", "1 #" + std::string(60, '2') + "\n3"},
        {"a comment whose line end is the 65th byte", "1 #" + std::string(61, '2') + "\n3"},
        {"a line end first, then numbers", "\n1 2 #3\r4"},
        {"a hash inside a comment", "1 # 2 # 3\n4"},
        {"a comment to the end", "1 2 # 3 4 5"},
        {"a carriage return ends a comment", "#x\r5#y\n6"},
        {"a number right before a hash", "12#34\n56"},
        {"a line end at byte 128", std::string(127, '#') + "\n" + "1"},
        {"other bytes count as nothing", "1x2;3\xff" "4"},
        {"blocks of comments, then numbers", filler + "#" + filler + filler + "\n" + "8 9"},
    };
    for (const auto& c : cases)
        expect_counts(c.input, c.what);
}

// Short chunks of a few kinds of byte, of every length up to three blocks.
TEST(CountNumbers, AgreeWithAPlainCounterOnEveryLength)
{
    std::mt19937 rng(20261224);
    const char alphabet[] = {'1', '2', ' ', ' ', '\n', '\r', '#', 'x'};
    for (std::size_t length = 0; length <= 3 * numbers::block + 1 && !HasFailure(); ++length)
        for (int i = 0; i < 40; ++i) {
            std::string s;
            for (std::size_t k = 0; k < length; ++k)
                s += alphabet[rng() % (i % 2 ? 8 : 6)];  // half without comments
            const std::string what = "length " + std::to_string(length) + ", case " +
                                     std::to_string(i) + ": \"" + s + "\"";
            expect_counts(s, what);
        }
}

// The text a plain P2 writer makes of whole pixels: a line end before each
// row, then each level and a blank.
std::string plain_text(const std::vector<std::uint32_t>& samples, std::uint32_t width)
{
    std::string s;
    for (std::size_t p = 0; p * 3 + 2 < samples.size(); ++p) {
        if (p % width == 0)
            s += '\n';
        s += std::to_string(level::of(samples[3 * p], samples[3 * p + 1], samples[3 * p + 2])) +
             ' ';
    }
    return s;
}

struct Joined {
    Outcome outcome;
    std::string text;
    std::uint64_t taken;
    bool whole;
    unsigned windows;  // read
};

// The body of an image (its samples, the header read) cut into windows of
// length bytes, the last of which ends the data, each converted and joined
// in order. Each window is placed after the one before from its count, as
// where windows are converted on several threads, or from its chunk as
// converted, as where they are converted in turn.
Joined convert_and_join(const std::string& body, std::uint32_t width, std::uint64_t total,
                        std::size_t length, bool counted)
{
    Joined got{Outcome::ok, "", 0, false, 0};
    OrderedJoin join(width, total);
    Frontier f;
    for (std::size_t at = 0; !join.image_whole(); at += length) {
        const std::size_t n = body.size() - at < length ? body.size() - at : length;
        Window w;
        if (!w.allocate(length))
            throw std::bad_alloc();
        std::memcpy(w.data, body.data() + at, n);
        w.took(Part{n, at + n == body.size(), false});
        ++got.windows;
        if (window::refused_at_once(f)) {
            got.outcome = Outcome::malformed;
            break;
        }
        Chunk c{};
        window::chunk_of(w, f, c, width, total);
        std::vector<char> text(OrderedJoin::slot + Carry::most + length + text_room);
        c.text = text.data() + OrderedJoin::slot;
        convert_chunk(c);
        iovec piece{};
        got.outcome = join.take(c, piece);
        if (got.outcome != Outcome::ok)
            break;
        got.text.append(static_cast<const char*>(piece.iov_base), piece.iov_len);
        if (join.image_whole())
            break;
        if (w.ended()) {
            got.outcome = Outcome::malformed;
            break;
        }
        f = counted ? window::after_count(w, f, window::count(w)) : window::after_chunk(w, f, c);
    }
    got.taken = join.taken();
    got.whole = join.image_whole();
    return got;
}

const bool by_count[] = {true, false};
const char* how(bool counted) { return counted ? ", placed by count" : ", placed by chunk"; }

// Samples of one to three digits and now and then longer or with leading
// zeros, between blanks, line ends and comments with digits in them, in rows
// of several widths, cut into windows of 1 to 40 bytes: every window edge
// falls inside a number, a pixel, a comment and a run of whitespace
// somewhere. The joined text must be the plain writer's, and every sample
// taken.
TEST(Windows, PutBackInOrder)
{
    std::mt19937 rng(17);
    for (std::uint32_t width : {1u, 2u, 3u, 7u}) {
        for (unsigned pixels : {1u, 5u, 21u, 64u}) {
            std::vector<std::uint32_t> samples;
            std::string body;
            for (unsigned i = 0; i < pixels * 3; ++i) {
                const auto v = static_cast<std::uint32_t>(rng() % 9 == 0 ? rng() % 100000 : rng() % 256);
                samples.push_back(v);
                body += std::string(rng() % 11 == 0 ? rng() % 30 : 0, '0') + std::to_string(v);
                switch (rng() % 8) {
                case 0:
                    body += " #" + std::to_string(rng()) + "\n";
                    break;
                case 1:
                    body += "\r\n";
                    break;
                case 2:
                    body += std::string(1 + rng() % 70, ' ');
                    break;
                default:
                    body += ' ';
                }
            }
            if (pixels % width != 0)
                continue;
            const std::uint64_t total = std::uint64_t{pixels} * 3;
            for (std::size_t length = 1; length <= 40 && !HasFailure(); ++length)
                for (bool counted : by_count) {
                    const Joined got = convert_and_join(body, width, total, length, counted);
                    const std::string what = "width " + std::to_string(width) + ", " +
                                             std::to_string(pixels) + " pixels, windows of " +
                                             std::to_string(length) + how(counted);
                    EXPECT_EQ(got.outcome, Outcome::ok) << what;
                    EXPECT_EQ(got.text, plain_text(samples, width)) << what;
                    EXPECT_EQ(got.taken, total) << what;
                    EXPECT_TRUE(got.whole) << what;
                }
        }
    }
}

// More numbers than the image has: the join stops at its last sample,
// whichever window holds it, and the text has no more pixels.
TEST(Windows, StopAtTheLastSample)
{
    std::string body;
    std::vector<std::uint32_t> samples;
    for (std::uint32_t v = 0; v < 60; ++v) {
        samples.push_back(v * 4);
        body += std::to_string(v * 4) + (v % 5 == 4 ? "\n" : " ");
    }
    for (std::uint64_t pixels = 1; pixels <= 19; ++pixels)
        for (std::size_t length = 1; length <= 30 && !HasFailure(); ++length)
            for (bool counted : by_count) {
                const Joined got = convert_and_join(body, 1, pixels * 3, length, counted);
                const std::vector<std::uint32_t> kept(
                    samples.begin(), samples.begin() + static_cast<long>(pixels * 3));
                const std::string what = std::to_string(pixels) + " pixels, windows of " +
                                         std::to_string(length) + how(counted);
                EXPECT_EQ(got.outcome, Outcome::ok) << what;
                EXPECT_EQ(got.text, plain_text(kept, 1)) << what;
                EXPECT_EQ(got.taken, pixels * 3) << what;
            }
}

// A bad byte at every place up to the last sample's first digit (after
// that, it only ends the last sample), the data cut short anywhere before
// the last sample ends, and a sample too large: the join reports them,
// whichever window holds them, and the image is not whole.
TEST(Windows, ReportTheFirstBadByte)
{
    const std::string good = "1 2 3 44 55 66 777 88 99 10 20 30 40 50 60 70 80 90 ";
    for (std::size_t length = 1; length <= 12 && !HasFailure(); ++length)
        for (bool counted : by_count) {
            const std::string in = ", windows of " + std::to_string(length) + how(counted);
            for (std::size_t at = 0; at <= good.rfind("90"); ++at) {
                std::string body = good;
                body.insert(at, "x");
                const Joined bad = convert_and_join(body, 2, 18, length, counted);
                EXPECT_EQ(bad.outcome, Outcome::malformed) << "x at " << at << in;
                EXPECT_FALSE(bad.whole) << "x at " << at << in;
                const Joined cut = convert_and_join(good.substr(0, at), 2, 18, length, counted);
                EXPECT_EQ(cut.outcome, Outcome::malformed) << "cut at " << at << in;
            }
            std::string large = good;
            large.replace(large.find("777"), 3, "0004294967296");
            EXPECT_EQ(convert_and_join(large, 2, 18, length, counted).outcome, Outcome::malformed)
                << "a sample too large" << in;
        }
}

// An endless run of digits, after leading zeros or not, and inside a
// comment: outside one it is refused once its carried digits are too many,
// a window or two after, not read on to its end; inside one, it is nothing.
TEST(Windows, RefuseTooManyDigitsAtOnce)
{
    for (std::size_t length = 1; length <= 16 && !HasFailure(); ++length)
        for (bool counted : by_count) {
            const std::string in = ", windows of " + std::to_string(length) + how(counted);
            const std::string digits = std::string(200, '0') + "4294967295" + std::string(3000, '7');
            const Joined endless = convert_and_join("1 2 " + digits, 1, 3, length, counted);
            EXPECT_EQ(endless.outcome, Outcome::malformed) << in;
            EXPECT_LE(endless.windows * length, 4 + 200 + 11 + 2 * length) << in;
            const Joined largest =
                convert_and_join("1 2 " + std::string(300, '0') + "4294967295 5", 1, 3, length, counted);
            EXPECT_EQ(largest.outcome, Outcome::ok) << in;
            EXPECT_EQ(largest.text, plain_text({1, 2, 4294967295u}, 1)) << in;
            const Joined comment =
                convert_and_join("1 2 #" + digits + "\n3", 1, 3, length, counted);
            EXPECT_EQ(comment.outcome, Outcome::ok) << "in a comment" << in;
            EXPECT_EQ(comment.text, plain_text({1, 2, 3}, 1)) << "in a comment" << in;
        }
}

}  // namespace
