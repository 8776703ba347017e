// Two parts of grayconv's engine on their own, linked from the test
// variant's objects (windows of 64 bytes, chunks of 4 bytes at least):
// numbers::count_numbers, which counts the numbers that start in a chunk for
// either state it may begin in, and OrderedJoin, which puts converted chunks
// back in file order. Each is held against a plain counter of its own, on
// inputs whose numbers, comments and pixels fall on every edge of a 64-byte
// block and of a chunk. A fault here shows elsewhere only as a whole
// output.ppm that differs.

#include <sys/uio.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chunk_plan.hpp"
#include "level.hpp"
#include "numbers.hpp"
#include "ordered_join.hpp"
#include "threads.hpp"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_line_end(char c) { return c == '\n' || c == '\r'; }

struct Counted {
    std::uint64_t numbers;
    bool ends_in_comment;
};

// A byte at a time: the numbers that start in s outside a comment, begun in
// a comment or not, where continues says the byte before s is a digit.
Counted plain_count(const std::string& s, bool in_comment, bool continues)
{
    Counted c{0, in_comment};
    bool previous_digit = continues && !in_comment;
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
void expect_counts(const std::string& s, bool continues, const std::string& what)
{
    std::string padded = std::string(numbers::block, '7') + s + std::string(numbers::block, '7');
    const auto* begin = reinterpret_cast<const unsigned char*>(padded.data()) + numbers::block;
    const numbers::Count got = numbers::count_numbers(begin, begin + s.size(), continues);
    for (int state = 0; state < 2; ++state) {
        const Counted want = plain_count(s, state == 1, continues);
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
    for (const auto& c : cases) {
        expect_counts(c.input, false, c.what);
        expect_counts(c.input, true, std::string(c.what) + ", continuing a number");
    }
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
            expect_counts(s, i % 3 == 0, what);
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
};

// The body of an image (its samples, the header read) as one window cut
// into at most `most` chunks, converted on a team and joined.
Joined convert_and_join(const std::string& body, std::uint32_t width, std::uint64_t total,
                        unsigned most, Team& team)
{
    // Around the window, blanks, as the program's input buffer has room
    // before its window and slack after it: the kernels load a few bytes
    // before a block and past the chunk's end.
    const std::size_t room = 4096;
    std::string window = std::string(room, ' ') + body + std::string(2 * numbers::block, ' ');
    const auto* begin = reinterpret_cast<const unsigned char*>(window.data()) + room;
    std::vector<char> text(ChunkPlan::text_size(body.size()));
    ChunkPlan plan;
    const CountedChunks none;  // the plan counts its chunks itself
    plan.make(begin, begin + body.size(), most, text.data(), width, total, Progress{}, team,
              none);
    auto nothing = [](unsigned) {};
    plan.convert(team, nothing, 0);
    OrderedJoin join(width, total);
    std::vector<iovec> pieces(settings::max_chunks);
    int count = 0;
    Joined got{join.join(plan, pieces.data(), count), "", join.progress().taken,
               join.image_whole()};
    for (int i = 0; i < count; ++i)
        got.text.append(static_cast<const char*>(pieces[static_cast<std::size_t>(i)].iov_base),
                        pieces[static_cast<std::size_t>(i)].iov_len);
    return got;
}

class Join : public ::testing::Test {
protected:
    static void SetUpTestSuite() { team.start(3, true); }  // spinning between rounds
    static void TearDownTestSuite() { team.stop(); }
    static Team team;
};

Team Join::team;

// Samples of one to three digits and now and then longer, between blanks,
// line ends and comments, in rows of several widths, cut into 1 to 40
// chunks: every chunk edge falls inside a number, a pixel, a comment and a
// run of whitespace somewhere. The joined text must be the plain writer's,
// and every sample taken.
TEST_F(Join, PutsChunksBackInOrder)
{
    std::mt19937 rng(17);
    for (std::uint32_t width : {1u, 2u, 3u, 7u}) {
        for (unsigned pixels : {1u, 5u, 21u, 64u}) {
            std::vector<std::uint32_t> samples;
            std::string body;
            for (unsigned i = 0; i < pixels * 3; ++i) {
                const auto v = static_cast<std::uint32_t>(rng() % 9 == 0 ? rng() % 100000 : rng() % 256);
                samples.push_back(v);
                body += std::to_string(v);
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
            for (unsigned most = 1; most <= 40 && !HasFailure(); ++most) {
                const Joined got = convert_and_join(body, width, total, most, team);
                const std::string what = "width " + std::to_string(width) + ", " +
                                         std::to_string(pixels) + " pixels, " +
                                         std::to_string(most) + " chunks at most";
                EXPECT_EQ(got.outcome, Outcome::ok) << what;
                EXPECT_EQ(got.text, plain_text(samples, width)) << what;
                EXPECT_EQ(got.taken, total) << what;
                EXPECT_TRUE(got.whole) << what;
            }
        }
    }
}

// More numbers than the image has: the join stops at its last sample,
// whichever chunk holds it, and the text has no more pixels.
TEST_F(Join, StopsAtTheLastSample)
{
    std::string body;
    std::vector<std::uint32_t> samples;
    for (std::uint32_t v = 0; v < 60; ++v) {
        samples.push_back(v * 4);
        body += std::to_string(v * 4) + (v % 5 == 4 ? "\n" : " ");
    }
    for (std::uint64_t pixels = 1; pixels <= 19; ++pixels)
        for (unsigned most = 1; most <= 30 && !HasFailure(); ++most) {
            const Joined got = convert_and_join(body, 1, pixels * 3, most, team);
            const std::vector<std::uint32_t> kept(samples.begin(),
                                                  samples.begin() + static_cast<long>(pixels * 3));
            const std::string what =
                std::to_string(pixels) + " pixels, " + std::to_string(most) + " chunks at most";
            EXPECT_EQ(got.outcome, Outcome::ok) << what;
            EXPECT_EQ(got.text, plain_text(kept, 1)) << what;
            EXPECT_EQ(got.taken, pixels * 3) << what;
        }
}

// A bad byte at every place up to the last sample's first digit (after
// that, it only ends the last sample): the join reports it, whichever chunk
// holds it, and the image is not whole.
TEST_F(Join, ReportsTheFirstBadByte)
{
    const std::string good = "1 2 3 44 55 66 777 88 99 10 20 30 40 50 60 70 80 90 ";
    for (std::size_t at = 0; at <= good.rfind("90"); ++at)
        for (unsigned most = 1; most <= 12 && !HasFailure(); ++most) {
            std::string body = good;
            body.insert(at, "x");
            const Joined got = convert_and_join(body, 2, 18, most, team);
            const std::string what =
                "x at " + std::to_string(at) + ", " + std::to_string(most) + " chunks at most";
            EXPECT_EQ(got.outcome, Outcome::malformed) << what;
            EXPECT_FALSE(got.whole) << what;
        }
}

}  // namespace
