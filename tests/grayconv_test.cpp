// grayconv, black-box: each case runs the built program in a fresh folder that
// holds "in.ppm" (unless the case has none) and an "output.ppm" from an
// earlier run. A run that succeeds must replace that file with the expected
// graymap; a run that fails must leave it exactly as it was. Either way the
// folder must hold nothing else afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"

namespace {

using harness::escaped;

using harness::text::bad_magic;
using harness::text::generated;
using harness::text::invalid;
using harness::text::no_name;
using harness::text::not_found;
const std::string& prompt = harness::text::gray_prompt;
const std::string& earlier = harness::earlier_graymap;

// The tables fill these fields by position, and the strings after the name convert into one
// another, so two swapped values would still compile. A new field is best added at the end:
// initialisers that omit it then leave it empty instead of shifting the others.
struct Case {
    const char* name;
    std::optional<std::string> input;  // bytes of in.ppm; none: no such file
    std::string typed;                 // standard input
    std::string message;               // printed after the prompt
    std::optional<std::string> image;  // new output.ppm; none: earlier one kept
};

// The expected status follows from the expected message, so the tables carry no status of their
// own: the message for a generated file means 0, and whatever else is printed means 1.
int status_of(const Case& c) { return c.message == generated ? 0 : 1; }

// An output.ppm is planted before the run even for cases that fail. Without it, a failing run that
// truncated or removed the file could not be told from one that left it alone.
harness::Result run_case(const Case& c)
{
    harness::Files files{{"output.ppm", earlier}};
    if (c.input)
        files["in.ppm"] = *c.input;
    return harness::run(GRAYCONV, c.typed, files);
}

// Checks the streams first and the folder last. The ASSERT macros leave the function by a plain
// return, so it has to return void, and the failures recorded by the EXPECT lines before them are
// still reported.
void expect_outcome(const Case& c, const harness::Result& r)
{
    EXPECT_EQ(escaped(r.out), escaped(prompt + c.message));
    EXPECT_EQ(r.status, status_of(c));
    EXPECT_EQ(r.err, "");
    // A case without an image expects the planted bytes back, so one comparison serves both
    // outcomes: replaced by the new graymap, or kept as it was.
    harness::Files want{{"output.ppm", c.image.value_or(earlier)}};
    if (c.input)
        want["in.ppm"] = *c.input;
    // Names are unique keys on both sides. Equal counts here, together with finding each wanted
    // name below, prove that the two sets of names are the same, so a leftover temporary file
    // fails the case.
    ASSERT_EQ(r.files.size(), want.size()) << "stray or missing files";
    for (const auto& [name, bytes] : want) {
        auto found = r.files.find(name);
        // Has to stop the function, not merely record a failure, because the next line reads
        // through the iterator.
        ASSERT_NE(found, r.files.end()) << name << " is missing";
        EXPECT_EQ(escaped(found->second), escaped(bytes)) << "in " << name;
    }
}

// An empty fixture that ties the parameter type to one test body. The tables below are
// instantiated on it under different prefixes, so a new table needs no new test code.
class Grayconv : public testing::TestWithParam<Case> {};

TEST_P(Grayconv, Run) { expect_outcome(GetParam(), run_case(GetParam())); }

// GoogleTest builds test names from this, for example Conversions/Grayconv.Run/one_by_one. Names
// must be unique within a table and use letters, digits and underscores, or registration fails.
std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// Defined above the tables that copy them. Objects of one file that need code to run for their
// initialisation are built from top to bottom, so a table moved above these two would copy strings
// that do not exist yet.
const std::string in = "in.ppm\n";
const std::string pair = "P2\n2 1\n255\n76 29 ";  // pixels (255,0,0) (0,0,255)

// The expected bytes fix the layout exactly: a line break comes before each row, a space follows
// each level, and nothing ends the last row. With no pixels the text stops right after the maximum
// value. Levels are cut, not rounded: (0,255,0) gives 149.685 and is written as 149, and
// (10,20,30) gives 2.99 + 11.74 + 3.42 = 18.15, written as 18.
const Case conversions[] = {
    {"two_by_two_primaries_and_white",
     "P3\n2 2\n255\n255 0 0 0 255 0\n0 0 255 255 255 255\n", in, generated,
     "P2\n2 2\n255\n76 149 \n29 255 "},
    {"single_pixel_levels",
     "P3\n9 1\n255\n0 0 0 255 0 0 0 255 0 0 0 255 10 20 30 200 100 50 "
     "255 255 255 1 1 1 128 128 128\n",
     in, generated, "P2\n9 1\n255\n0 76 149 29 18 124 255 1 128 "},
    {"one_by_one", "P3\n1 1\n255\n10 20 30\n", in, generated, "P2\n1 1\n255\n18 "},
    {"three_by_two_breaks_before_pixels_0_and_3",
     "P3\n3 2\n255\n0 0 0 1 1 1 2 2 2\n3 3 3 4 4 4 5 5 5\n", in, generated,
     "P2\n3 2\n255\n0 1 2 \n3 4 5 "},
    {"one_by_three_is_a_column", "P3\n1 3\n255\n1 1 1 2 2 2 3 3 3", in, generated,
     "P2\n1 3\n255\n1 \n2 \n3 "},
    {"width_zero_reads_no_pixel", "P3\n0 4\n255\nnot read", in, generated,
     "P2\n0 4\n255"},
    {"height_zero_reads_no_pixel", "P3\n3 0\n7", in, generated, "P2\n3 0\n7"},
    {"width_zero_with_samples_after_it_reads_none", "P3\n0 2\n255\n255 0 0 0 255 0\n", in,
     generated, "P2\n0 2\n255"},
    {"header_on_the_first_line", "P3 2 1 255 255 0 0 0 0 255", in, generated, pair},
    {"header_right_after_the_magic", "P32 1 255 255 0 0 0 0 255", in, generated,
     pair},
    {"tabs_and_blank_lines", "P3\t2\t\t1\n\n\n255\t255 0 0\t\t0 0 255\n\n", in,
     generated, pair},
    {"crlf_line_ends", "P3\r\n2 1\r\n255\r\n255 0 0\r\n0 0 255\r\n", in, generated,
     pair},
    {"vertical_tabs_and_form_feeds_separate", "P3\v2\f1\v\f255\f255 0 0\v0 0 255", in,
     generated, pair},
    {"comment_line_after_the_magic",
     "P3\n# Created by an image editor\n2 1\n255\n255 0 0 0 0 255\n", in,
     generated, pair},
    {"comments_wherever_whitespace_may_stand",
     "P3# a\n2 # width\n# a whole line\n1\n255#max\n255 0 0 # red\n#\n0 0 255 # "
     "blue",
     in, generated, pair},
    {"comment_with_crlf_and_digits",
     "P3\r\n# 9 9 9\r\n2 1\r\n255\r\n255 0 0 #0 0\r\n0 0 255\r\n", in, generated,
     pair},
    {"comment_ended_by_a_carriage_return", "P3\r# note\r2 1\r255\r255 0 0 0 0 255\r",
     in, generated, pair},
    {"text_after_the_last_pixel_is_not_read",
     "P3\n1 1\n255\n10 20 30 garbage -5 # 99999999999", in, generated,
     "P2\n1 1\n255\n18 "},
    {"last_sample_ended_by_a_letter", "P3 1 1 255 10 20 30abc", in, generated,
     "P2\n1 1\n255\n18 "},
    {"first_magic_character_not_examined", "X3\n1 1\n255\n1 1 1\n", in, generated,
     "P2\n1 1\n255\n1 "},
    {"max_value_15_copied_not_rescaled", "P3\n2 1\n15\n15 15 15 15 0 0\n", in,
     generated, "P2\n2 1\n15\n15 4 "},
    {"sample_above_max_value_not_clamped", "P3\n1 1\n255\n300 300 300\n", in,
     generated, "P2\n1 1\n255\n300 "},
    {"leading_zeros", "P3\n01 001\n0255\n000255 0 0\n", in, generated,
     "P2\n1 1\n255\n76 "},
    {"header_numbers_written_unsigned", "P3\n3000000000 0\n4000000000\n", in,
     generated, "P2\n3000000000 0\n4000000000"},
    {"gray_level_of_2_to_the_31",
     "P3\n1 1\n255\n2147483648 2147483648 2147483648\n", in, generated,
     "P2\n1 1\n255\n2147483648 "},
    {"largest_samples_give_2_to_the_32",
     "P3\n1 1\n4294967295\n4294967295 4294967295 4294967295\n", in, generated,
     "P2\n1 1\n4294967295\n4294967296 "},
    {"name_typed_as_two_words", "P3 1 1 255 1 1 1", "in.ppm other.ppm\n", generated,
     "P2\n1 1\n255\n1 "},
    {"name_after_blank_lines", "P3 1 1 255 1 1 1", "\n\n \t in.ppm\n", generated,
     "P2\n1 1\n255\n1 "},
    {"name_without_line_end", "P3 1 1 255 1 1 1", "in.ppm", generated,
     "P2\n1 1\n255\n1 "},
    {"name_of_4095_bytes_used_whole", "P3 1 1 255 1 1 1",
     "." + std::string(4088, '/') + "in.ppm\n", generated, "P2\n1 1\n255\n1 "},
};
INSTANTIATE_TEST_SUITE_P(Conversions, Grayconv, testing::ValuesIn(conversions),
                         case_name);

// The two long names pin the limit from both sides: 1 + 4088 + 6 = 4095 bytes is accepted in the
// table above, 1 + 4089 + 6 = 4096 is refused here. Repeated slashes count as one in a path, so
// both would lead to in.ppm. The name with a zero byte is built with an explicit length, since a
// plain literal would end at that byte.
const Case refusals[] = {
    {"missing_file", std::nullopt, "nothere.ppm\n", not_found, std::nullopt},
    {"name_is_a_folder", "P3 1 1 255 1 1 1", ".\n", not_found, std::nullopt},
    {"name_of_4096_bytes_refused", "P3 1 1 255 1 1 1",
     "." + std::string(4089, '/') + "in.ppm\n", not_found, std::nullopt},
    {"name_with_a_zero_byte_not_cut_short", "P3 1 1 255 1 1 1",
     std::string("in.ppm\0.txt\n", 12), not_found, std::nullopt},
    {"empty_standard_input", "P3 1 1 255 1 1 1", "", no_name, std::nullopt},
    {"only_whitespace_on_standard_input", "P3 1 1 255 1 1 1", " \n\t\n", no_name,
     std::nullopt},
    {"magic_P6", "P6\n1 1\n255\n\x01\x02\x03", in, bad_magic, std::nullopt},
    {"magic_P2", "P2\n1 1\n255\n1\n", in, bad_magic, std::nullopt},
    {"first_line_is_P_alone", "P\n3 1 1 255 1 1 1\n", in, bad_magic, std::nullopt},
    {"line_end_first", "\n3 1 1 255 1 1 1\n", in, bad_magic, std::nullopt},
    {"one_byte_file", "P", in, bad_magic, std::nullopt},
    {"empty_file", "", in, bad_magic, std::nullopt},
    // Found by fuzzing: refusals like this one left the input stream open.
    {"fuzzed_refusal_closes_its_input", "P" + std::string(38, '\0') + "5 \x99", in,
     bad_magic, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Refusals, Grayconv, testing::ValuesIn(refusals), case_name);

// These inputs all have an accepted magic and go wrong later, in the header or among the samples.
// By then a program might already have begun its output, so the check that output.ppm is unchanged
// matters most here.
const Case malformed[] = {
    {"letter_in_header", "P3\n2 x\n255\n1 2 3 4 5 6\n", in, invalid, std::nullopt},
    {"negative_width", "P3\n-1 1\n255\n1 2 3\n", in, invalid, std::nullopt},
    {"plus_sign_on_a_sample", "P3\n1 1\n255\n+1 2 3\n", in, invalid, std::nullopt},
    {"width_above_32_bits", "P3\n4294967296 1\n255\n1 2 3\n", in, invalid,
     std::nullopt},
    {"max_value_above_32_bits", "P3\n1 1\n99999999999999999999\n1 2 3\n", in,
     invalid, std::nullopt},
    {"sample_above_32_bits", "P3\n1 1\n255\n1 2 4294967296\n", in, invalid,
     std::nullopt},
    {"decimal_point_in_a_sample", "P3\n1 1\n255\n1.5 2 3\n", in, invalid,
     std::nullopt},
    {"letter_glued_to_a_sample", "P3\n1 1\n255\n1a 2 3\n", in, invalid, std::nullopt},
    {"zero_byte_between_samples", std::string("P3\n1 1\n255\n1\0 2 3\n", 17), in,
     invalid, std::nullopt},
    {"ends_in_the_header", "P3\n2 2", in, invalid, std::nullopt},
    {"ends_after_the_header", "P3\n1 1\n255\n", in, invalid, std::nullopt},
    {"ends_inside_a_pixel", "P3\n1 1\n255\n1 2", in, invalid, std::nullopt},
    {"ends_before_the_last_pixel", "P3\n2 2\n255\n1 2 3 4 5 6 7 8 9\n", in, invalid,
     std::nullopt},
    {"ends_inside_a_comment", "P3\n1 1\n255\n1 2 # 3", in, invalid, std::nullopt},
    {"huge_size_with_one_pixel", "P3\n100000 100000\n255\n1 2 3\n", in, invalid,
     std::nullopt},
    {"comment_without_hash_is_text", "P3\n; note\n1 1\n255\n1 2 3\n", in, invalid,
     std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(Malformed, Grayconv, testing::ValuesIn(malformed),
                         case_name);

// Inputs with runs of 70,000 bytes: far across the test variant's 64-byte
// windows, and across 64 KiB, where the program once cut its reads.
const std::string block_pad(70000, ' ');
// Each run of 70000 bytes is longer than 65536, so wherever it starts it cannot fit in one block
// of that size. The last case ends inside such a comment with two samples read, and the digits in
// the comment must not supply the third.
const Case long_runs[] = {
    {"comment_longer_than_a_block", "P3\n#" + std::string(70000, 'x') + "\n1 1\n255\n1 1 1",
     in, generated, "P2\n1 1\n255\n1 "},
    {"whitespace_longer_than_a_block", "P3\n1 1\n255\n255" + block_pad + "0\n\n0", in,
     generated, "P2\n1 1\n255\n76 "},
    {"leading_zeros_longer_than_a_block",
     "P3\n1 1\n255\n" + std::string(70000, '0') + "255 0 0", in, generated,
     "P2\n1 1\n255\n76 "},
    {"long_comment_then_end_of_file", "P3\n1 1\n255\n1 2 #" + std::string(70000, '3'),
     in, invalid, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(LongRuns, Grayconv, testing::ValuesIn(long_runs), case_name);

// A sample, a comment or a line end that straddles the 64 KiB mark, at every
// offset around it (and so every edge of the test variant's windows): the
// parts must join as if read in one piece.
TEST(GrayconvBlocks, TokensAcrossTheBlockEnd)
{
    const std::string header = "P3\n3 1\n65535\n";
    // Packs the delicate joins into 40 bytes: numbers of several digits, a comment glued to a
    // sample, and line ends of two bytes. The first level is 65535 × 0.299 = 19594.965, cut to
    // 19594.
    const std::string pixels = "65535 0 0 1000#c\r\n1000 1000\r\n255 255 255";
    const std::string want = "P2\n3 1\n65535\n19594 1000 255 ";
    // The padding makes the pixel text start at offset 65536 - shift. At shift 0 the first sample
    // begins exactly on the mark; at shift 3 the mark splits it into "655" and "35". The text is
    // 40 bytes long, so from shift 40 on it lies wholly before the mark and every position inside
    // it has been tried.
    for (std::size_t shift = 0; shift < 48; ++shift) {
        const std::string p3 = header + std::string(65536 - header.size() - shift, ' ') + pixels;
        harness::Result r = harness::run(GRAYCONV, in, {{"in.ppm", p3}});
        EXPECT_EQ(r.status, 0) << "shift " << shift;
        // Indexing adds an empty entry when the file is missing, so that case shows up as a failed
        // comparison and not as an exception.
        EXPECT_EQ(escaped(r.files["output.ppm"]), escaped(want)) << "shift " << shift;
    }
}

// Exact gray level of samples from 0 to 255: the integer part of
// red × 0.299 + green × 0.587 + blue × 0.114, in integer arithmetic.
unsigned exact_level(unsigned r, unsigned g, unsigned b)
{
    // With samples up to 255 the sum is at most 255 × 1000 = 255000, far inside 32 bits. Samples
    // in the millions would wrap around, so this cannot supply the expected levels for the cases
    // with huge samples.
    return (r * 299 + g * 587 + b * 114) / 1000;
}

// Builds a one-row P3 image of the given pixels and its expected graymap.
struct Image {
    std::string p3;
    std::string p2;
};

Image one_row(const std::vector<unsigned>& samples)
{
    // The samples are red, green and blue in turn, so their number must be a multiple of three; a
    // remainder would be dropped by the division.
    const std::size_t pixels = samples.size() / 3;
    // The line end after 255 in the graymap is already the break before its single row, which is
    // why the loop adds none.
    Image image{"P3\n" + std::to_string(pixels) + " 1\n255\n",
                "P2\n" + std::to_string(pixels) + " 1\n255\n"};
    for (std::size_t i = 0; i < pixels; ++i) {
        unsigned r = samples[3 * i], g = samples[3 * i + 1], b = samples[3 * i + 2];
        image.p3 += std::to_string(r) + ' ' + std::to_string(g) + ' ' +
                    std::to_string(b) + '\n';
        image.p2 += std::to_string(exact_level(r, g, b)) + ' ';
    }
    return image;
}

void expect_converted(const Image& image)
{
    harness::Result r = harness::run(GRAYCONV, in, {{"in.ppm", image.p3}});
    EXPECT_EQ(r.out, prompt + generated);
    EXPECT_EQ(r.status, 0);
    // Compared whole but reported briefly: the image is large.
    EXPECT_TRUE(r.files["output.ppm"] == image.p2)
        << "output.ppm differs; first " << image.p2.size() << " bytes expected";
}

// Every triple whose exact weighted sum lies within 0.001 of a whole number:
// among them all the few thousand where truncating the double-precision sum
// directly would give one too little, (1, 1, 1) and (128, 128, 128) included.
TEST(GrayconvLevels, EqualExactIntegerPartNearWholeNumbers)
{
    std::vector<unsigned> samples;
    for (unsigned r = 0; r < 256; ++r)
        for (unsigned g = 0; g < 256; ++g)
            for (unsigned b = 0; b < 256; ++b) {
                // The remainder is the fraction in thousandths. For (1,1,1) the sum is 1000 and
                // the remainder 0. Remainders 0 and 1 catch a level that falls one short; 999
                // catches one that is rounded up although the exact value is still below the whole
                // number.
                unsigned rest = (r * 299 + g * 587 + b * 114) % 1000;
                if (rest == 0 || rest == 1 || rest == 999)
                    samples.insert(samples.end(), {r, g, b});
            }
    // Guards against a filter that quietly selects too little. Three remainders out of 1000,
    // spread evenly over 16777216 triples, would give about 50331 pixels.
    ASSERT_GT(samples.size() / 3, 50000u);
    expect_converted(one_row(samples));
}

// Far past the 10000 pixels a fixed buffer would hold, with rows.
TEST(GrayconvLevels, LargeImageOfRandomPixels)
{
    // The two header strings below spell these numbers out again, so a change of size has to be
    // made in all three places.
    constexpr unsigned width = 300, height = 200;
    // The C++ standard fixes the sequence of mt19937 for a given seed, and a plain remainder is
    // used in place of a distribution, whose results may differ between libraries. The image is
    // therefore the same everywhere.
    std::mt19937 pick(2026);
    std::string p3 = "P3\n# large\n300 200\n255\n";
    std::string p2 = "P2\n300 200\n255";
    for (unsigned i = 0; i < width * height; ++i) {
        // Separate declarators are evaluated from left to right, which fixes which draw becomes
        // which colour.
        unsigned r = pick() % 256, g = pick() % 256, b = pick() % 256;
        p3 += std::to_string(r) + ' ' + std::to_string(g) + ' ' + std::to_string(b) +
              (i % 5 == 4 ? '\n' : ' ');
        // True for pixel 0 as well, so the graymap header above ends without a line end. The input
        // breaks its lines every 5 pixels, the graymap every 300: line ends in the input must not
        // steer those in the output.
        if (i % width == 0)
            p2 += '\n';
        p2 += std::to_string(exact_level(r, g, b)) + ' ';
    }
    harness::Result r = harness::run(GRAYCONV, in, {{"in.ppm", p3}});
    EXPECT_EQ(r.out, prompt + generated);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.files["output.ppm"] == p2) << "output.ppm differs";
}

}  // namespace
