// Standard input shared through a pipe: each program takes its name and the
// one whitespace byte that ends it, and leaves the rest of the pipe to the
// command run after it. Each case runs, in a fresh folder holding a.ppm and
// b.wav,
//     cat | { FIRST; echo "[$?]"; SECOND; echo "[$?]"; }
// with the case's bytes on cat's standard input, so the two commands share a
// pipe, not a file; "[N]" after each one's output is its exit status.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "harness.hpp"
#include "wave_fields.hpp"

namespace {

using harness::escaped;
using harness::quoted;

const std::string image = "P3 1 1 255 10 20 30\n";
const std::string graymap = "P2\n1 1\n255\n18 ";
const harness::Files inputs{{"a.ppm", image}, {"b.wav", wave::bytes_of(wave::Fields{})}};

// What each program prints, with its status.
const std::string gray_ok = "input file name: output file generated: output.ppm[0]\n";
const std::string gray_not_found = "input file name: Input file not found![1]\n";
const std::string gray_no_name = "input file name: No input file name given![1]\n";
const std::string wave_ok = "Input file name: " + wave::text_of(wave::Fields{}) + "[0]\n";
const std::string wave_no_name = "Input file name: No input file name given!\n[1]\n";

enum Program { grayconv, wavheader, cat };

std::string command_for(Program p)
{
    switch (p) {
    case grayconv:
        return quoted(GRAYCONV);
    case wavheader:
        return quoted(WAVHEADER);
    case cat:
        break;
    }
    return "cat";
}

struct Case {
    const char* name;
    std::string fed;  // into the pipe
    Program first;
    Program second;
    std::string printed;  // by both, in order
    bool converted;       // output.ppm written
};

class Pipe : public testing::TestWithParam<Case> {};

TEST_P(Pipe, Run)
{
    const Case& c = GetParam();
    const std::string command = "cat | { " + command_for(c.first) + "; echo \"[$?]\"; " +
                                command_for(c.second) + "; echo \"[$?]\"; }";
    harness::Result r = harness::shell(command, c.fed, inputs);
    EXPECT_EQ(escaped(r.out), escaped(c.printed));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    harness::Files want = inputs;
    if (c.converted)
        want["output.ppm"] = graymap;
    EXPECT_EQ(r.files, want);
}

std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

const std::string long_name(6000, 'x');  // well over the limit of 4095

const Case cases[] = {
    {"grayconv_then_wavheader", "a.ppm\nb.wav\n", grayconv, wavheader,
     gray_ok + wave_ok, true},
    {"wavheader_then_grayconv", "b.wav\na.ppm\n", wavheader, grayconv,
     wave_ok + gray_ok, true},
    {"names_on_one_line", "a.ppm b.wav", grayconv, wavheader, gray_ok + wave_ok, true},
    {"names_after_blank_lines", "\n\n\ta.ppm\n \n\r\nb.wav\n", grayconv, wavheader,
     gray_ok + wave_ok, true},
    {"only_the_line_end_after_the_name_is_taken", "a.ppm\n\nrest\n", grayconv, cat,
     gray_ok + "\nrest\n[0]\n", true},
    {"only_the_tab_after_the_name_is_taken", "b.wav\t rest", wavheader, cat,
     wave_ok + " rest[0]\n", false},
    {"name_at_the_end_of_input_leaves_nothing", "b.wav", wavheader, cat,
     wave_ok + "[0]\n", false},
    {"second_finds_no_name_after_the_first", "a.ppm\n", grayconv, wavheader,
     gray_ok + wave_no_name, true},
    {"second_finds_only_whitespace", "b.wav\n\n \t\n", wavheader, grayconv,
     wave_ok + gray_no_name, false},
    {"refused_long_name_is_read_to_its_end", long_name + "\nb.wav\n", grayconv,
     wavheader, gray_not_found + wave_ok, false},
    {"refused_name_with_a_zero_byte_is_read_to_its_end",
     std::string("a.ppm\0x.ppm b.wav\n", 18), grayconv, wavheader,
     gray_not_found + wave_ok, false},
    {"no_name_for_either", "\n", grayconv, wavheader, gray_no_name + wave_no_name,
     false},
};
INSTANTIATE_TEST_SUITE_P(Cases, Pipe, testing::ValuesIn(cases), case_name);

// The command of the issue, as a user types it, both ways round.
TEST(Pipe, IssueCommand)
{
    const std::string gray = quoted(GRAYCONV), wave = quoted(WAVHEADER);
    struct Run {
        std::string command;
        std::string printed;
    } runs[] = {
        {"printf 'a.ppm\\nb.wav\\n' | { " + gray + "; " + wave + "; }",
         "input file name: output file generated: output.ppm"
         "Input file name: " + wave::text_of(wave::Fields{})},
        {"printf 'b.wav\\na.ppm\\n' | { " + wave + "; " + gray + "; }",
         "Input file name: " + wave::text_of(wave::Fields{}) +
             "input file name: output file generated: output.ppm"},
    };
    for (const Run& run : runs) {
        harness::Result r = harness::shell(run.command, "", inputs);
        EXPECT_EQ(escaped(r.out), escaped(run.printed)) << run.command;
        EXPECT_EQ(r.status, 0) << run.command;
        EXPECT_EQ(r.err, "") << run.command;
    }
}

}  // namespace
