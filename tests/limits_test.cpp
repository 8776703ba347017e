// grayconv at the edges of its input and its memory: an image that comes
// through a pipe or a FIFO whose writer stays open, and runs under a limit
// on the address space.

#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"

namespace {

using harness::escaped;
using harness::quoted;

// The writer of a pipe or FIFO stays open after the image until grayconv has
// ended (the file "done" appears) and only then writes "late\n"; should
// grayconv wait for the writer instead, the writer gives up after about ten
// seconds and leaves "gave-up" behind.
const std::string hold_open =
    "i=0; while [ ! -e done ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; "
    "[ -e done ] || : > gave-up; echo late";

struct PipeCase {
    const char* name;
    std::string writes;  // shell commands that write the image, in pieces
    std::string graymap;
};

class OpenPipe : public testing::TestWithParam<PipeCase> {};

std::string pipe_case_name(const testing::TestParamInfo<PipeCase>& info)
{
    return info.param.name;
}

const PipeCase pipe_cases[] = {
    {"image_in_one_write", "printf 'P3 1 1 255 10 20 30\\n'", "P2\n1 1\n255\n18 "},
    {"last_sample_ends_in_a_tab", "printf 'P3 1 1 255 10 20 30\\t'", "P2\n1 1\n255\n18 "},
    {"pixels_in_several_writes",
     "printf 'P3 2 1 2'; sleep 0.1; printf '55 10 20 30'; sleep 0.1; printf ' 1 2 3\\n'",
     "P2\n2 1\n255\n18 1 "},
    {"number_cut_between_writes", "printf 'P3 1 1 255 10 20 3'; sleep 0.1; printf '00\\n'",
     "P2\n1 1\n255\n48 "},
    {"comment_cut_between_writes",
     "printf 'P3 1 1 255 10 # a com'; sleep 0.1; printf 'ment 7\\n20 30\\n'",
     "P2\n1 1\n255\n18 "},
};

// Read from the shared standard input (the name /dev/stdin): grayconv ends
// once the last pixel is read, and what the writer sends afterwards is left
// in the pipe for the next reader.
TEST_P(OpenPipe, StandardInput)
{
    const PipeCase& c = GetParam();
    const std::string command = "{ echo /dev/stdin; " + c.writes + "; " + hold_open +
                                "; } | { " + quoted(GRAYCONV) +
                                "; echo \"[$?]\"; : > done; cat; }";
    const harness::Result r = harness::shell(command, "");
    EXPECT_EQ(escaped(r.out),
              escaped("input file name: output file generated: output.ppm[0]\nlate\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, (harness::Files{{"done", ""}, {"output.ppm", c.graymap}}));
}

// Read from a FIFO named as the input (removed at the end: the test would
// block opening it to read the folder).
TEST_P(OpenPipe, Fifo)
{
    const PipeCase& c = GetParam();
    const std::string command = "mkfifo in.fifo && { { " + c.writes + "; " + hold_open +
                                "; } > in.fifo & } && echo in.fifo | " + quoted(GRAYCONV) +
                                "; echo \"[$?]\"; : > done; wait; rm in.fifo";
    const harness::Result r = harness::shell(command, "");
    EXPECT_EQ(escaped(r.out), escaped("input file name: output file generated: output.ppm[0]\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, (harness::Files{{"done", ""}, {"output.ppm", c.graymap}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenPipe, testing::ValuesIn(pipe_cases), pipe_case_name);

// A pipe that ends before the image does still gives the message of a short
// file, at once when the writer closes.
TEST(OpenPipe, WriterClosesEarly)
{
    const std::string command =
        "{ echo /dev/stdin; printf 'P3 2 1 255 10 20 30 1'; } | " + quoted(GRAYCONV);
    const harness::Result r = harness::shell(command, "", {{"output.ppm", "earlier"}});
    EXPECT_EQ(r.out, "input file name: Invalid P3 image data!");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (harness::Files{{"output.ppm", "earlier"}}));
}

}  // namespace
