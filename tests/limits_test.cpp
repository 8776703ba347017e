// grayconv at the edges of its input and its memory: an image that comes
// through a pipe or a FIFO whose writer stays open, a file cut short or
// grown while it is read, and runs under a limit on the address space.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <string>
#include <tuple>
#include <vector>

#include "harness.hpp"

namespace {

using harness::escaped;
using harness::quoted;
using harness::text::gray_prompt;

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

// How the image reaches grayconv: the shell command that runs it with the
// writer's commands, and what the run prints after the prompt's answer.
struct Transport {
    const char* name;
    std::string (*command)(const std::string& writes);
    const char* after;
};

const Transport transports[] = {
    // Read from the shared standard input (the name /dev/stdin): grayconv
    // ends once the last pixel is read, and what the writer sends afterwards
    // is left in the pipe for the next reader.
    {"standard_input",
     [](const std::string& writes) {
         return "{ echo /dev/stdin; " + writes + "; " + hold_open + "; } | { " +
                quoted(GRAYCONV) + "; echo \"[$?]\"; : > done; cat; }";
     },
     "late\n"},
    // Read from a FIFO named as the input (removed at the end: the test
    // would block opening it to read the folder).
    {"fifo",
     [](const std::string& writes) {
         return "mkfifo in.fifo && { { " + writes + "; " + hold_open +
                "; } > in.fifo & } && echo in.fifo | " + quoted(GRAYCONV) +
                "; echo \"[$?]\"; : > done; wait; rm in.fifo";
     },
     ""},
};

class OpenPipe : public testing::TestWithParam<std::tuple<Transport, PipeCase>> {};

std::string pipe_case_name(const testing::TestParamInfo<std::tuple<Transport, PipeCase>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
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

TEST_P(OpenPipe, Converts)
{
    const Transport& t = std::get<0>(GetParam());
    const PipeCase& c = std::get<1>(GetParam());
    const harness::Result r = harness::shell(t.command(c.writes), "");
    EXPECT_EQ(escaped(r.out),
              escaped(gray_prompt + harness::text::generated + "[0]\n" + t.after));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, (harness::Files{{"done", ""}, {"output.ppm", c.graymap}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenPipe,
                         testing::Combine(testing::ValuesIn(transports),
                                          testing::ValuesIn(pipe_cases)),
                         pipe_case_name);

// A large image of samples up to 999, with comments, runs of zeros and
// every kind of separator, for pipes read in pieces of any size.
std::string made_large_image(int side)
{
    std::string image = "P3 " + std::to_string(side) + " " + std::to_string(side) + " 999\n";
    std::uint32_t x = 99;
    for (int i = 0; i < side * side * 3; ++i) {
        x = x * 1103515245u + 12345u;
        const std::uint32_t r = x >> 16;
        if (r % 97 == 0)
            image += "# a comment 123 between samples\r";
        if (r % 89 == 0)
            image += std::string(r % 300, '0');
        image += std::to_string(r % 1000);
        image += r % 13 == 0 ? "\r\n" : r % 7 == 0 ? "\t \t" : " ";
    }
    return image;
}

// A large image through a pipe, read in pieces of whatever size each read
// returns, converts as the same file does: numbers, comments and runs of
// zeros cut anywhere between two reads.
TEST(OpenPipe, LargeImageAsTheFile)
{
    const std::string image = made_large_image(harness::tiny() ? 40 : 400);
    const harness::Result file = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", image}});
    ASSERT_EQ(file.status, 0);
    const std::string command =
        "{ echo /dev/stdin; cat in.ppm; } | " + quoted(GRAYCONV) + "; echo \"[$?]\"";
    const harness::Result piped = harness::shell(command, "", {{"in.ppm", image}});
    EXPECT_EQ(piped.out, gray_prompt + harness::text::generated + "[0]\n");
    EXPECT_TRUE(piped.files == file.files) << "the graymap differs";
}

// The same large image written into the pipe in other ways: with a pause
// halfway (the pipe's reader hands over what it has and reads on), in
// writes of an odd size, and with the writer staying open after the image,
// where the run ends once the last pixel is read and what the writer sends
// afterwards stays in the pipe.
struct LargeWrite {
    const char* name;
    std::string writes;
    bool held_open;
};

class LargeThroughPipe : public testing::TestWithParam<LargeWrite> {};

TEST_P(LargeThroughPipe, ConvertsAsTheFile)
{
    const LargeWrite& w = GetParam();
    // Several of the product's windows, some thousands of the test variant's.
    const std::string image = made_large_image(harness::tiny() ? 60 : 800);
    const harness::Result file = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", image}});
    ASSERT_EQ(file.status, 0);
    std::string command = "{ echo /dev/stdin; " + w.writes;
    if (w.held_open)
        command += "; " + hold_open + "; } | { " + quoted(GRAYCONV) +
                   "; echo \"[$?]\"; : > done; cat; }";
    else
        command += "; } | " + quoted(GRAYCONV) + "; echo \"[$?]\"";
    harness::Result piped = harness::shell(command, "", {{"in.ppm", image}});
    EXPECT_EQ(piped.out, std::string("input file name: output file generated: output.ppm[0]\n") +
                             (w.held_open ? "late\n" : ""));
    piped.files.erase("done");
    EXPECT_TRUE(piped.files == file.files) << "the graymap differs";
}

const LargeWrite large_writes[] = {
    {"in_one_go", "cat in.ppm", false},
    {"with_a_pause_halfway",
     "head -c 3000000 in.ppm; sleep 0.05; tail -c +3000001 in.ppm", false},
    {"in_writes_of_an_odd_size", "dd if=in.ppm bs=4097 status=none", false},
    {"writer_stays_open", "cat in.ppm", true},
    {"writer_stays_open_after_a_pause",
     "head -c 1000 in.ppm; sleep 0.05; tail -c +1001 in.ppm", true},
};

std::string large_write_name(const testing::TestParamInfo<LargeWrite>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Ways, LargeThroughPipe, testing::ValuesIn(large_writes),
                         large_write_name);

// A large image through a pipe grows the pipe to 256 KiB, which needs a
// quarter of the wake-ups, and never makes a larger pipe smaller; the image
// converts as the file does either way.
struct PipeSize {
    const char* name;
    int before;  // 0: as the system makes it
    int after;
};

class PipeCapacity : public testing::TestWithParam<PipeSize> {};

TEST_P(PipeCapacity, GrowsButNeverShrinks)
{
    const PipeSize& c = GetParam();
    const std::string image = made_large_image(harness::tiny() ? 40 : 400);
    const harness::Result file = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", image}});
    ASSERT_EQ(file.status, 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (c.before != 0) {
        ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, c.before), c.before);
    }
    const std::string folder = harness::scratch_folder();
    harness::Process run(GRAYCONV, harness::start_in(folder, harness::from_fd(ends[0])));
    close(ends[0]);
    // The writer stays open until the run has ended: the size is the pipe's.
    EXPECT_TRUE(harness::write_all(ends[1], "/dev/stdin\n" + image));
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(fcntl(ends[1], F_GETPIPE_SZ), c.after);
    close(ends[1]);
    EXPECT_TRUE(harness::read_folder(folder) ==
                (harness::Files{{"output.ppm", file.files.at("output.ppm")}}))
        << "the graymap differs";
}

const PipeSize pipe_sizes[] = {
    {"grown_from_the_systems_size", 0, 256 << 10},
    {"a_larger_one_kept", 1 << 20, 1 << 20},
};

std::string pipe_size_name(const testing::TestParamInfo<PipeSize>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PipeCapacity, testing::ValuesIn(pipe_sizes), pipe_size_name);

// The CPUs this test may run on, the first count of them, as taskset names
// them ("0,3,4"); fewer where it has fewer.
std::string first_cpus(unsigned count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::string list;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return "0";
    for (unsigned cpu = 0; cpu < CPU_SETSIZE && count != 0; ++cpu)
        if (CPU_ISSET(cpu, &set)) {
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
            --count;
        }
    return list;
}

unsigned usable_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                        : 1;
}

// What the writer of a pipe sends after the image is left in the pipe for
// its next reader, but for what the run read ahead before the image was
// whole: at most 1 MiB (the window that holds the last pixel and those read
// ahead after it; five windows of 64 bytes in the test build), on one core
// or several.
TEST(PipeBound, WhatFollowsTheImageStaysButForAMebibyte)
{
    const std::string image = made_large_image(harness::tiny() ? 40 : 600);
    const harness::Result file = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", image}});
    ASSERT_EQ(file.status, 0);
    const std::size_t after = std::size_t{3} << 20;
    const std::size_t bound = harness::tiny() ? 5 * 64 : std::size_t{1} << 20;
    for (unsigned cores = 1; cores <= 4 && cores <= usable_cpus(); ++cores) {
        const std::string command =
            "head -c " + std::to_string(after) + " /dev/zero > after && taskset -c " +
            first_cpus(cores) + " sh -c '{ echo /dev/stdin; cat in.ppm after; } | { " +
            quoted(GRAYCONV) + "; echo \"[$?]\"; wc -c; }'; rm after";
        const harness::Result r = harness::shell(command, "", {{"in.ppm", image}});
        const std::string what = std::to_string(cores) + " cores";
        const std::string head = gray_prompt + harness::text::generated + "[0]\n";
        ASSERT_EQ(r.out.substr(0, head.size()), head) << what;
        const unsigned long left = std::stoul(r.out.substr(head.size()));
        EXPECT_LE(left, after) << what;
        EXPECT_GE(left + bound, after) << what << ": " << after - left << " bytes taken";
        EXPECT_TRUE(r.files == file.files) << what << ": the graymap differs";
    }
}

// An image whose writer stays open after its last byte is converted and the
// run ends well under a second after that byte, without waiting for the
// writer's next write or its end: a small image, and a large one through
// the stream of windows.
TEST(OpenPipe, EndsSoonAfterTheLastByte)
{
    const std::string images[] = {"P3 2 1 255 1 2 3 4 5 6\n", made_large_image(harness::tiny() ? 40 : 600)};
    // Native and unhurried, a run ends a few milliseconds after the byte;
    // an emulator or a sanitizer is many times slower at everything.
    const std::chrono::milliseconds bound(harness::emulated() || harness::sanitized ? 5000 : 1000);
    for (const std::string& image : images) {
        const harness::Result file = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", image}});
        ASSERT_EQ(file.status, 0);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const std::string folder = harness::scratch_folder();
        harness::Process run(GRAYCONV, harness::start_in(folder, harness::from_fd(ends[0])));
        close(ends[0]);
        EXPECT_TRUE(harness::write_all(ends[1], "/dev/stdin\n" + image));
        const int status = run.wait_for(bound);
        close(ends[1]);
        EXPECT_EQ(status, 0) << image.size() << " bytes: the run had not ended within "
                             << bound.count() << " ms of the image's last byte";
        if (status == -1)
            run.wait();
        EXPECT_TRUE(harness::read_folder(folder) ==
                    (harness::Files{{"output.ppm", file.files.at("output.ppm")}}))
            << "the graymap differs";
    }
}

// A pipe that ends before the image does still gives the message of a short
// file, at once when the writer closes.
TEST(OpenPipe, WriterClosesEarly)
{
    const std::string command =
        "{ echo /dev/stdin; printf 'P3 2 1 255 10 20 30 1'; } | " + quoted(GRAYCONV);
    const harness::Result r = harness::shell(command, "", {{"output.ppm", "earlier"}});
    EXPECT_EQ(r.out, gray_prompt + harness::text::invalid);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (harness::Files{{"output.ppm", "earlier"}}));
}

// A sample whose carried digits can no longer fit (above 4294967295) is
// refused as soon as it is read, though no byte after it has come and the
// writer stays open; digits inside a comment mean nothing and are waited on
// like any other comment.
struct RefusalCase {
    const char* name;
    const char* image;  // written with printf, no byte after it
};

const RefusalCase refusal_cases[] = {
    {"ten_digits_above_the_largest", "P3 1 1 255 4294967296"},
    {"ten_digits_after_leading_zeros", "P3 1 1 255 0000004294967296"},
    {"eleven_digits", "P3 1 1 255 10 20 12345678901"},
    {"far_above_the_largest", "P3 2 1 255 1 2 3 9999999999"},
    {"header_number_above_the_largest", "P3 1 4294967296"},
};

class TooLargeAtOnce : public testing::TestWithParam<RefusalCase> {};

TEST_P(TooLargeAtOnce, ThroughAnOpenPipe)
{
    const RefusalCase& c = GetParam();
    const std::string command = std::string("{ echo /dev/stdin; printf '") + c.image +
                                "'; " + hold_open + "; } | { " + quoted(GRAYCONV) +
                                "; echo \"[$?]\"; : > done; cat; }";
    const harness::Result r = harness::shell(command, "", {{"output.ppm", "earlier"}});
    EXPECT_EQ(escaped(r.out), escaped("input file name: Invalid P3 image data![1]\nlate\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, (harness::Files{{"done", ""}, {"output.ppm", "earlier"}}));
}

std::string refusal_case_name(const testing::TestParamInfo<RefusalCase>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, TooLargeAtOnce, testing::ValuesIn(refusal_cases),
                         refusal_case_name);

// The largest sample itself, and digits in a comment, are waited on: they
// may still end well. Once the writer closes they are read as they are.
TEST(TooLargeAtOnce, TheLargestAndCommentsAreWaitedOn)
{
    const std::string command =
        "{ echo /dev/stdin; printf 'P3 1 1 4294967295 4294967295 0 0 #99999999999'; "
        "sleep 0.3; printf '\\n'; } | " + quoted(GRAYCONV) + "; echo \"[$?]\"";
    const harness::Result r = harness::shell(command, "");
    EXPECT_EQ(r.out, "input file name: output file generated: output.ppm[0]\n");
    EXPECT_EQ(r.files, (harness::Files{{"output.ppm", "P2\n1 1\n4294967295\n1284195200 "}}));
}

// Large enough for several windows and all the threads of the product; the
// test variant reads 64 bytes a window and needs far less.
std::string changing_image()
{
    const unsigned side = harness::tiny() ? 60 : 1200;
    return harness::image(side, side, harness::scattered());
}

// What a run on a file that changed under it may end in: the whole image
// converted (the change came too late to matter) or the message of a short
// file with the earlier output.ppm kept; never a crash or a success with
// other levels.
void expect_whole_or_short(const harness::Result& r, const harness::Files& converted,
                           const harness::Files& refused, const std::string& what)
{
    if (r.out == gray_prompt + harness::text::invalid + "[1]\n") {
        EXPECT_TRUE(r.files == refused) << what << ": refused, but the files changed";
    } else {
        EXPECT_EQ(r.out, gray_prompt + harness::text::generated + "[0]\n") << what;
        EXPECT_TRUE(r.files == converted) << what << ": converted, but not as the whole image";
    }
    EXPECT_EQ(r.err, "") << what;
}

const char* const delays[] = {"0", "0.001", "0.002", "0.004", "0.008", "0.016", "0.03"};

// Cut to half its size while it is read: the run ends in the message of a
// short file (the file is read, never mapped, so there is no SIGBUS).
TEST(ChangingFile, CutShortWhileRead)
{
    const std::string image = changing_image();
    const harness::Result whole = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", image}});
    ASSERT_EQ(whole.status, 0);
    const std::string half = std::to_string(image.size() / 2);
    harness::Files converted = whole.files;  // the file is cut in the end anyway
    converted["in.ppm"] = image.substr(0, image.size() / 2);
    for (const char* delay : delays) {
        const std::string command = "{ sleep " + std::string(delay) + "; truncate -s " + half +
                                    " in.ppm; } & echo in.ppm | " + quoted(GRAYCONV) +
                                    "; echo \"[$?]\"; wait";
        const harness::Result r =
            harness::shell(command, "", {{"in.ppm", image}, {"output.ppm", "earlier"}});
        expect_whole_or_short(r, converted,
                              {{"in.ppm", image.substr(0, image.size() / 2)},
                               {"output.ppm", "earlier"}},
                              std::string("cut after ") + delay + " s");
    }
}

// Given its second half while it is read: the run reads on to where a read
// first finds the end, so it converts the whole image or ends as a short
// file would, never with levels of its own.
TEST(ChangingFile, GrownWhileRead)
{
    const std::string image = changing_image();
    const harness::Result whole = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", image}});
    ASSERT_EQ(whole.status, 0);
    const std::size_t half = image.size() / 2;
    for (const char* delay : delays) {
        const std::string command = "{ sleep " + std::string(delay) +
                                    "; cat rest >> in.ppm; } & echo in.ppm | " +
                                    quoted(GRAYCONV) + "; echo \"[$?]\"; wait; rm rest";
        const harness::Result r = harness::shell(
            command, "",
            {{"in.ppm", image.substr(0, half)}, {"rest", image.substr(half)},
             {"output.ppm", "earlier"}});
        expect_whole_or_short(r, whole.files, {{"in.ppm", image}, {"output.ppm", "earlier"}},
                              std::string("grown after ") + delay + " s");
    }
}

// Limits on the address space say something only where the program's own
// needs are what counts: sanitizers reserve terabytes of it up front, and an
// emulator maps itself and the guest's whole space.
using harness::sanitized;

bool limits_meaningful()
{
    return !sanitized && !harness::emulated();
}

// "ulimit -v KIB; exec grayconv", with the name in.ppm on its input.
std::string limited(unsigned kib)
{
    return "ulimit -v " + std::to_string(kib) + " && exec " + quoted(GRAYCONV);
}

const std::string small_image = "P3 4 2 255\n1 2 3 4 5 6 7 8 9 10 11 12\n"
                                "200 100 50 0 0 0 255 255 255 9 8 7\n";


// An image of about 2.4 MB, large enough for the product's worker threads
// (of 100 kB for the test variant, which reads it 64 bytes at a time).
std::string large_image()
{
    const unsigned side = harness::tiny() ? 100 : 500;
    return harness::image(side, side, harness::scattered());
}

// A 4 x 2 image converts in as little address space as cat needs to copy
// a line.
TEST(MemoryLimit, SmallImageNeedsLittle)
{
    if (!limits_meaningful())
        GTEST_SKIP() << "address-space limits mean nothing under sanitizers or emulation";
    const harness::Result cat = harness::shell("ulimit -v 4000 && exec cat", "line\n");
    if (cat.out != "line\n")
        GTEST_SKIP() << "cat itself does not run under ulimit -v 4000 here";
    const harness::Result want = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", small_image}});
    const harness::Result r = harness::shell(limited(4000), "in.ppm\n", {{"in.ppm", small_image}});
    EXPECT_EQ(r.out, gray_prompt + harness::text::generated);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, want.files);
}

// Under every limit from too little to start to plenty, a large image is
// either converted whole (with fewer threads or smaller windows where the
// limit is tight) or refused with the memory message, the earlier
// output.ppm kept and nothing left behind; never another message.
TEST(MemoryLimit, EveryLimitConvertsOrSaysSo)
{
    if (!limits_meaningful())
        GTEST_SKIP() << "address-space limits mean nothing under sanitizers or emulation";
    const std::string image = large_image();
    const harness::Result want = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", image}});
    ASSERT_EQ(want.status, 0);
    std::vector<unsigned> limits;
    for (unsigned kib = 2000; kib < 4000; kib += 100)
        limits.push_back(kib);
    for (unsigned kib = 4000; kib <= 32000; kib += 2000)
        limits.push_back(kib);
    bool refused = false;
    const harness::Files earlier{{"in.ppm", image}, {"output.ppm", "earlier"}};
    for (const unsigned kib : limits) {
        const harness::Result r = harness::shell(limited(kib), "in.ppm\n", earlier);
        if (r.out.empty())
            continue;  // the program could not even be loaded
        if (r.out == gray_prompt + harness::text::no_memory) {
            refused = true;
            EXPECT_EQ(r.status, 1) << kib;
            EXPECT_EQ(r.files, earlier) << kib;
        } else {
            EXPECT_EQ(r.out, gray_prompt + harness::text::generated) << kib;
            EXPECT_EQ(r.status, 0) << kib;
            EXPECT_TRUE(r.files == want.files) << kib << " KiB: the graymap differs";
        }
        EXPECT_EQ(r.err, "") << kib;
    }
    if (!harness::tiny()) {  // whose buffers are a few bytes
        EXPECT_TRUE(refused) << "no limit was tight enough for the memory message";
    }
    const harness::Result plenty = harness::shell(limited(32000), "in.ppm\n", earlier);
    EXPECT_EQ(plenty.status, 0);
}

// The most memory a running program has held at once (VmHWM, in KiB), read
// again and again until it ends; 0 where no reading could be had. Readings
// count only once the child runs the program named name: before, it is a
// copy of this test. A reading can only miss a peak, never add to it.
long peak_while_running(harness::Process& run, const std::string& name, int& status)
{
    long peak = 0;
    const std::string path = "/proc/" + std::to_string(run.pid()) + "/status";
    // The kernel keeps a program's name to 15 bytes.
    const std::string named = "Name:\t" + name.substr(0, 15);
    while ((status = run.wait_for(std::chrono::milliseconds(0))) == -1) {
        std::ifstream in(path);
        std::string line;
        bool running_it = false;
        while (std::getline(in, line)) {
            if (line.rfind("Name:", 0) == 0)
                running_it = line == named;
            else if (running_it && line.rfind("VmHWM:", 0) == 0)
                peak = std::max(peak, std::stol(line.substr(6)));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return peak;
}

// The memory a run holds does not grow with the image: a large one, from a
// file or a pipe, takes at most what its windows in flight take, a few MiB,
// whatever its size.
TEST(Memory, PeakDoesNotGrowWithTheImage)
{
    if (!limits_meaningful())
        GTEST_SKIP() << "the memory of a run means nothing under sanitizers or emulation";
    if (harness::tiny())
        GTEST_SKIP() << "the test build's windows are a few bytes";
    const std::string images[] = {harness::image(1000, 1000, harness::scattered()),
                                  harness::image(2000, 1500, harness::scattered())};
    for (const std::string& image : images) {
        for (bool piped : {false, true}) {
            const std::string folder = harness::scratch_folder();
            harness::write_file(folder + "/in.ppm", image);
            harness::write_file(folder + "/name", "in.ppm\n");
            int ends[2] = {-1, -1};
            if (piped) {
                ASSERT_EQ(pipe(ends), 0);
            }
            // A child's memory is counted from its program's start (exec):
            // what it shared of this test's before does not count.
            harness::Process run(GRAYCONV, harness::start_in(folder, piped
                                                                 ? harness::from_fd(ends[0])
                                                                 : harness::from_file(folder + "/name")));
            std::thread writer;
            if (piped) {
                close(ends[0]);
                writer = std::thread([&] {
                    harness::write_all(ends[1], "/dev/stdin\n" + image);
                    close(ends[1]);
                });
            }
            int status = -1;
            const std::string program = GRAYCONV;
            const long peak =
                peak_while_running(run, program.substr(program.rfind('/') + 1), status);
            if (writer.joinable())
                writer.join();
            const std::string what = std::to_string(image.size()) + " bytes" +
                                     (piped ? " through a pipe" : "");
            EXPECT_EQ(status, 0) << what;
            EXPECT_GT(peak, 0) << what << ": no reading of its memory";
            EXPECT_LE(peak, 12L << 10) << what;
        }
    }
}

}  // namespace
