// Standard input shared through a pipe: each program takes its name and the
// one whitespace byte that ends it, and leaves the rest of the pipe to the
// command run after it. Each case runs, in a fresh folder holding a.ppm and
// b.wav,
//     cat | { FIRST; echo "[$?]"; SECOND; echo "[$?]"; }
// with the case's bytes on cat's standard input, so the two commands share a
// pipe, not a file; "[N]" after each one's output is its exit status.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "wave_fields.hpp"

namespace {

using harness::escaped;
using harness::quoted;

const std::string image = "P3 1 1 255 10 20 30\n";
const std::string graymap = "P2\n1 1\n255\n18 ";
const harness::Files inputs{{"a.ppm", image}, {"b.wav", wave::bytes_of(wave::Fields{})}};

// What each program prints, with its status.
using harness::text::gray_prompt;
using harness::text::wave_prompt;
const std::string gray_ok = gray_prompt + harness::text::generated + "[0]\n";
const std::string gray_not_found = gray_prompt + harness::text::not_found + "[1]\n";
const std::string gray_no_name = gray_prompt + harness::text::no_name + "[1]\n";
const std::string wave_ok = wave_prompt + wave::text_of(wave::Fields{}) + "[0]\n";
const std::string wave_no_name = wave_prompt + harness::text::no_name + "\n[1]\n";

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

template <class T>
std::string case_name(const testing::TestParamInfo<T>& info)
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
INSTANTIATE_TEST_SUITE_P(Cases, Pipe, testing::ValuesIn(cases), case_name<Case>);

// The command of the issue, as a user types it, both ways round.
TEST(Pipe, IssueCommand)
{
    const std::string gray = quoted(GRAYCONV), wave = quoted(WAVHEADER);
    struct Run {
        std::string command;
        std::string printed;
    } runs[] = {
        {"printf 'a.ppm\\nb.wav\\n' | { " + gray + "; " + wave + "; }",
         gray_prompt + harness::text::generated + wave_prompt + wave::text_of(wave::Fields{})},
        {"printf 'b.wav\\na.ppm\\n' | { " + wave + "; " + gray + "; }",
         wave_prompt + wave::text_of(wave::Fields{}) + gray_prompt + harness::text::generated},
    };
    for (const Run& run : runs) {
        harness::Result r = harness::shell(run.command, "", inputs);
        EXPECT_EQ(escaped(r.out), escaped(run.printed)) << run.command;
        EXPECT_EQ(r.status, 0) << run.command;
        EXPECT_EQ(r.err, "") << run.command;
    }
}

// A standard input left non-blocking by whoever started the program, the
// pipe's bytes coming slowly: the program must wait for its name and read it
// whole, not take "nothing there yet" for the end. Each piece is written after
// a pause of 0.3 s, and the pipe is closed after another. The folder also
// holds "a" and "b.w", so that a name cut short would open a file.
struct Slow {
    const char* name;
    Program program;
    std::vector<std::string> pieces;
    std::string printed;  // after the prompt
    int status;
    bool converted;
};

class NonBlockingInput : public testing::TestWithParam<Slow> {};

constexpr auto pause = std::chrono::milliseconds(300);

harness::Files with_decoys()
{
    harness::Files files = inputs;
    files["a"] = "P3 1 1 255 1 1 1\n";
    files["b.w"] = std::string(44, 'x');
    return files;
}

// The output file the run left, the files it found there left out.
harness::Files made_in(const std::string& folder)
{
    harness::Files files = harness::read_folder(folder);
    for (const auto& entry : with_decoys())
        if (files[entry.first] == entry.second)
            files.erase(entry.first);
    return files;
}

harness::Files converted_if(bool converted)
{
    return converted ? harness::Files{{"output.ppm", graymap}} : harness::Files{};
}

TEST_P(NonBlockingInput, Run)
{
    const Slow& c = GetParam();
    const std::string base = harness::scratch_folder();
    const std::string folder = base + "/work";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    for (const auto& [name, bytes] : with_decoys())
        harness::write_file(folder + "/" + name, bytes);
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    ASSERT_TRUE(harness::set_non_blocking(feed[0]));
    const int out = open((base + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    harness::Process process(c.program == grayconv ? GRAYCONV : WAVHEADER,
                             harness::start_in(folder, harness::from_fd(feed[0]),
                                               harness::from_fd(out),
                                               harness::from_file(base + "/stderr")));
    close(feed[0]);
    close(out);
    for (const std::string& piece : c.pieces) {
        std::this_thread::sleep_for(pause);
        EXPECT_TRUE(harness::write_all(feed[1], piece));
    }
    std::this_thread::sleep_for(pause);
    close(feed[1]);
    const int status = process.wait();

    const std::string prompt = c.program == grayconv ? gray_prompt : wave_prompt;
    EXPECT_EQ(escaped(harness::read_file(base + "/stdout")), escaped(prompt + c.printed));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(harness::read_file(base + "/stderr"), "");
    EXPECT_EQ(made_in(folder), converted_if(c.converted));
}

const std::string& converted = harness::text::generated;
const std::string header = wave::text_of(wave::Fields{});
const std::string& no_name = harness::text::no_name;

const Slow slow_cases[] = {
    {"grayconv_name_in_two_writes", grayconv, {"a", ".ppm\n"}, converted, 0, true},
    {"grayconv_name_comes_late", grayconv, {"a.ppm\n"}, converted, 0, true},
    {"grayconv_blanks_then_the_name", grayconv, {"\n \t", "\n", "a.ppm "}, converted, 0, true},
    {"grayconv_pipe_closed_before_a_name", grayconv, {"\n"}, no_name, 1, false},
    {"wavheader_name_in_two_writes", wavheader, {"b.w", "av\n"}, header, 0, false},
    {"wavheader_name_comes_late", wavheader, {"b.wav\n"}, header, 0, false},
    {"wavheader_name_ended_by_the_pipe_closing", wavheader, {"b.", "wav"}, header, 0, false},
    {"wavheader_pipe_closed_before_a_name", wavheader, {}, no_name + "\n", 1, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, NonBlockingInput, testing::ValuesIn(slow_cases),
                         case_name<Slow>);

// A name that is a FIFO: the program waits in its open until a writer comes,
// 0.3 s later, and then reads the file from it.
TEST(Fifo, NamedFileWaitsForAWriter)
{
    struct Run {
        const char* program;
        std::string bytes;   // written into the FIFO
        std::string printed;
    } runs[] = {
        {GRAYCONV, image, gray_prompt + harness::text::generated},
        {WAVHEADER, wave::bytes_of(wave::Fields{}), wave_prompt + wave::text_of(wave::Fields{})},
    };
    for (const Run& run : runs) {
        if (!harness::tested_now(run.program))
            continue;
        const std::string base = harness::scratch_folder();
        const std::string folder = base + "/work";
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(mkfifo((folder + "/f").c_str(), 0644), 0);
        harness::write_file(base + "/stdin", "f\n");
        const int in = open((base + "/stdin").c_str(), O_RDONLY);
        const int out = open((base + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        harness::Process process(run.program, harness::start_in(
                folder, harness::from_fd(in), harness::from_fd(out),
                harness::from_file(base + "/stderr")));
        close(in);
        close(out);
        std::this_thread::sleep_for(pause);
        EXPECT_TRUE(process.running()) << run.program << " did not wait";
        // Non-blocking, so that a program gone already fails the open rather
        // than hanging the test; blocking again for the writes.
        const int writer = open((folder + "/f").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(writer, 0) << run.program << " is not reading the FIFO";
        ASSERT_EQ(fcntl(writer, F_SETFL, fcntl(writer, F_GETFL) & ~O_NONBLOCK), 0);
        EXPECT_TRUE(harness::write_all(writer, run.bytes));
        close(writer);
        EXPECT_EQ(process.wait(), 0) << run.program;
        EXPECT_EQ(escaped(harness::read_file(base + "/stdout")), escaped(run.printed));
    }
}

// A terminal left non-blocking: the name is typed 0.3 s after the start, and
// the program must still be waiting for it.
TEST(NonBlockingTerminal, WaitsForTheTypedName)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname(master) == nullptr) {
        if (master >= 0)
            close(master);
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(terminal, 0);
    const std::string base = harness::scratch_folder();
    const std::string folder = base + "/work";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    harness::write_file(folder + "/a.ppm", image);
    const int out = open((base + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    harness::Process process(GRAYCONV, harness::start_in(
            folder, harness::from_fd(terminal), harness::from_fd(out),
            harness::from_file(base + "/stderr")));
    close(terminal);
    close(out);
    std::this_thread::sleep_for(pause);
    EXPECT_TRUE(harness::write_all(master, "a.ppm\n"));
    const int status = process.wait();
    close(master);
    EXPECT_EQ(harness::read_file(base + "/stdout"), gray_prompt + harness::text::generated);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(harness::read_file(folder + "/output.ppm"), graymap);
}

}  // namespace
