// Faults around the programs: an output that cannot be written, a full disk,
// a standard output that refuses bytes, a closed standard input, and two
// conversions racing in one folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.hpp"
#include "wave_fields.hpp"

namespace fs = std::filesystem;

namespace {

using harness::image;
using harness::text::gray_prompt;
using harness::text::unwritable;
using harness::text::wave_prompt;

const std::string& earlier = harness::earlier_graymap;

TEST(Faults, OutputNameIsAFolder)
{
    const std::string folder = harness::scratch_folder();
    fs::create_directory(folder + "/output.ppm");
    harness::write_file(folder + "/in.ppm", image(4, 4));
    harness::Result r = harness::run(GRAYCONV, "in.ppm\n", {}, harness::in_folder(folder));
    EXPECT_EQ(r.out, gray_prompt + unwritable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, (harness::Files{{"in.ppm", image(4, 4)}, {"output.ppm/", ""}}));
}

// Standard output refuses every byte: the run must not end with status 0,
// whatever else it did.
TEST(Faults, StandardOutputIsFull)
{
    const harness::Options full = harness::stdout_to("/dev/full");
    const std::string wav = wave::bytes_of(wave::Fields{});
    struct Run {
        const char* what;
        const char* program;
        std::string typed;
        harness::Files files;
    } runs[] = {
        {"grayconv converting", GRAYCONV, "in.ppm\n", {{"in.ppm", image(2, 2)}}},
        {"grayconv refusing", GRAYCONV, "missing.ppm\n", {}},
        {"wavheader printing", WAVHEADER, "in.wav\n", {{"in.wav", wav}}},
        {"wavheader refusing", WAVHEADER, "missing.wav\n", {}},
    };
    for (const Run& run : runs) {
        if (!harness::tested_now(run.program))
            continue;
        harness::Result r = harness::run(run.program, run.typed, run.files, full);
        EXPECT_EQ(r.status, 1) << run.what;
        EXPECT_EQ(r.err, "") << run.what;
    }
}

// Standard output is a pipe whose reader has gone before the prompt, as in
// "grayconv | true": no write can reach anyone, yet the run goes on. grayconv
// still converts the image; both end with status 1, not killed by SIGPIPE.
TEST(Faults, ReaderOfStandardOutputGone)
{
    const std::string wav = wave::bytes_of(wave::Fields{});
    const std::string graymap = "P2\n2 1\n255\n0 3 ";
    struct Run {
        const char* what;
        const char* program;
        std::string typed;
        harness::Files files;
        harness::Files left;  // in the folder afterwards
    } runs[] = {
        {"grayconv converting", GRAYCONV, "in.ppm\n", {{"in.ppm", image(2, 1)}},
         {{"in.ppm", image(2, 1)}, {"output.ppm", graymap}}},
        {"grayconv replacing output.ppm", GRAYCONV, "in.ppm\n",
         {{"in.ppm", image(2, 1)}, {"output.ppm", earlier}},
         {{"in.ppm", image(2, 1)}, {"output.ppm", graymap}}},
        {"grayconv refusing", GRAYCONV, "missing.ppm\n", {}, {}},
        {"grayconv given no name", GRAYCONV, "\n", {}, {}},
        {"wavheader printing", WAVHEADER, "in.wav\n", {{"in.wav", wav}}, {{"in.wav", wav}}},
        {"wavheader refusing", WAVHEADER, "missing.wav\n", {}, {}},
    };
    for (const Run& run : runs) {
        if (!harness::tested_now(run.program))
            continue;
        const std::string base = harness::scratch_folder();
        const std::string folder = harness::scratch_folder();
        for (const auto& [name, bytes] : run.files)
            harness::write_file(folder + "/" + name, bytes);
        harness::write_file(base + "/stdin", run.typed);
        const int in = open((base + "/stdin").c_str(), O_RDONLY);
        int out[2];
        ASSERT_GE(in, 0);
        ASSERT_EQ(pipe(out), 0);
        close(out[0]);
        harness::Process process(run.program, harness::start_in(
                folder, harness::from_fd(in), harness::from_fd(out[1]),
                harness::from_file(base + "/stderr")));
        close(in);
        close(out[1]);
        EXPECT_EQ(process.wait(), 1) << run.what;
        EXPECT_EQ(harness::read_file(base + "/stderr"), "") << run.what;
        EXPECT_EQ(harness::read_folder(folder), run.left) << run.what;
    }
}

// SIGPIPE from another process, while the program waits for its name, still
// ends it as SIGPIPE does: only its own writes to standard output are kept
// from being killed.
TEST(Faults, SigpipeSentWhileWaitingForTheName)
{
    for (const char* program : {GRAYCONV, WAVHEADER}) {
        if (!harness::tested_now(program))
            continue;
        const std::string base = harness::scratch_folder();
        int feed[2];
        ASSERT_EQ(pipe(feed), 0);
        const int out = open((base + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        harness::Process process(program, harness::start_in(
                base, harness::from_fd(feed[0]), harness::from_fd(out),
                harness::from_file(base + "/stderr")));
        close(feed[0]);
        close(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        process.signal(SIGPIPE);
        EXPECT_EQ(process.wait(), 128 + SIGPIPE) << program;
        close(feed[1]);
    }
}

TEST(Faults, StandardInputClosed)
{
    const harness::Options closed = harness::stdin_closed();
    harness::Result gray = harness::run(GRAYCONV, "", {}, closed);
    EXPECT_EQ(gray.out, gray_prompt + harness::text::no_name);
    EXPECT_EQ(gray.status, 1);
    if (harness::tested_now(WAVHEADER)) {
        harness::Result wav = harness::run(WAVHEADER, "", {}, closed);
        EXPECT_EQ(wav.out, wave_prompt + harness::text::no_name + "\n");
        EXPECT_EQ(wav.status, 1);
    }
}

}  // namespace
