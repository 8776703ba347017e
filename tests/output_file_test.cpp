// grayconv's output file under pressure: signals while the temporary file
// exists, SIGKILL, a disk that fills under an endless input, and an earlier
// output.ppm whose mode, owner and write protection must be respected, in a
// folder of its own or a sticky shared one such as /tmp.
//
// The endless input is a FIFO that a shell started by this test feeds with
// pixels until the program stops reading. Each test ends, pass or fail, in
// bounded time: the feeder and a program a test started are harness
// Processes, killed and reaped when the test leaves them running.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace fs = std::filesystem;

namespace {

using harness::text::gray_prompt;

const std::string& earlier = harness::earlier_graymap;
const std::string unwritable = gray_prompt + harness::text::unwritable;
const std::string generated = gray_prompt + harness::text::generated;

const std::string huge_header = "P3\n4000000000 4000000000\n255\n";
const std::string pixels = "12 34 56\n";

// Feeds a FIFO with a head and then its body over and over, until the reader
// goes away (the writer then dies of SIGPIPE) or the feeder is destroyed: by
// default the header of a huge image and then pixels. The writer is a shell
// started as a harness::Process, so no thread of this test forks.
class Feeder {
public:
    explicit Feeder(std::string fifo, const std::string& head = huge_header,
                    const std::string& body = pixels)
        : fifo_(std::move(fifo))
    {
        std::string repeated;
        while (repeated.size() < 32768)
            repeated += body;
        const std::string parts = harness::scratch_folder();
        harness::write_file(parts + "/head", head);
        harness::write_file(parts + "/body", repeated);
        if (mkfifo(fifo_.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed");
        writer_.emplace(harness::shell_words("exec 3> " + harness::quoted(fifo_) +
                                             " && cat head >&3 && while cat body >&3; do :; done"),
                        harness::start_in(parts));
    }

    const std::string& name() const { return fifo_; }

private:
    std::string fifo_;
    std::optional<harness::Process> writer_;
};

// The FIFO stands in a folder of its own: reading the run's folder must
// never open it.
std::string fifo_path() { return harness::scratch_folder() + "/in.ppm"; }

// How a run starts in folder with name typed on its standard input; its
// standard output and error go to /dev/null.
harness::Start typing(const std::string& folder, const std::string& name)
{
    const std::string stdin_path = harness::scratch_folder() + "/stdin";
    harness::write_file(stdin_path, name + "\n");
    return harness::start_in(folder, harness::from_file(stdin_path));
}

// Waits at most 30 seconds for the end of a run: its status, or -1 (the run
// is then killed when its Process goes out of scope).
int finish(harness::Process& run) { return run.wait_for(std::chrono::seconds(30)); }

bool is_temporary(const std::string& name)
{
    return name != "output.ppm" && name.rfind("output.ppm.", 0) == 0;
}

// Waits until the program has a file of folder open that has grown past
// 1000 bytes: its temporary file, whether that has a name or not (an
// unnamed file shows only among the process's open files, as
// "FOLDER/#INODE (deleted)"). False if that does not happen within 10
// seconds or the program ends.
bool writes_into(const harness::Process& child, const std::string& folder)
{
    const std::string prefix = fs::canonical(folder).string() + "/";
    const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd";
    for (int i = 0; i < 1000 && child.running(); ++i) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fds, ec)) {
            std::error_code gone;
            const std::string target = fs::read_symlink(entry.path(), gone).string();
            if (!gone && target.rfind(prefix, 0) == 0 &&
                fs::file_size(entry.path(), gone) > 1000 && !gone)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool is_named_build(const char* program) { return std::strcmp(program, GRAYCONV_NAMED) == 0; }

class OutputFile : public testing::TestWithParam<const char*> {};

struct Signal {
    const char* name;
    int number;
};

// Each signal, sent while the temporary file grows from an endless input,
// removes that file and ends the run as that signal's death, with the
// earlier output.ppm as it was.
TEST_P(OutputFile, SignalsRemoveTheTemporaryFile)
{
    const Signal signals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP},
                              {"SIGPIPE", SIGPIPE}, {"SIGXCPU", SIGXCPU}};
    for (const Signal& s : signals) {
        const std::string folder = harness::scratch_folder();
        harness::write_file(folder + "/output.ppm", earlier);
        Feeder feeder(fifo_path());
        harness::Process child(GetParam(), typing(folder, feeder.name()));
        ASSERT_TRUE(writes_into(child, folder)) << s.name;
        child.signal(s.number);
        EXPECT_EQ(finish(child), 128 + s.number) << s.name;
        EXPECT_EQ(harness::read_folder(folder), (harness::Files{{"output.ppm", earlier}}))
            << s.name;
    }
}

// Not even SIGKILL, which no program can catch, leaves a trace: the graymap
// is written into a file without a name. Where there are no such files (the
// named build), the temporary file stays, as documented, beside the earlier
// output.ppm.
TEST_P(OutputFile, KillLeavesTheFolderAsItWas)
{
    const bool named = is_named_build(GetParam());
    const std::string folder = harness::scratch_folder();
    harness::write_file(folder + "/output.ppm", earlier);
    Feeder feeder(fifo_path());
    harness::Process child(GetParam(), typing(folder, feeder.name()));
    ASSERT_TRUE(writes_into(child, folder));
    child.signal(SIGKILL);
    EXPECT_EQ(finish(child), 128 + SIGKILL);
    harness::Files files = harness::read_folder(folder);
    EXPECT_EQ(files["output.ppm"], earlier);
    files.erase("output.ppm");
    if (named) {
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(is_temporary(files.begin()->first)) << files.begin()->first;
    } else {
        for (const auto& entry : files)
            ADD_FAILURE() << entry.first << " left behind";
    }
}

// A write past the file-size limit (RLIMIT_FSIZE) ends the run as the limit
// does, whichever thread writes: by SIGXFSZ, with the earlier output.ppm as
// it was and no temporary file. The graymap of an endless input is written
// by the writer thread (but on one core, where only the test variant has
// one), that of a small image by the main thread (but in the test variant).
// Where SIGXFSZ was ignored from the start, the failed write ends the run:
// "Output file could not be written!", status 1.
TEST_P(OutputFile, FileTooLargeEndsTheRunAsTheLimitDoes)
{
    const std::string small = harness::scratch_folder() + "/small.ppm";
    harness::write_file(small, harness::image(100, 100));  // a graymap of some 40 KB
    const struct {
        const char* what;
        bool endless;
        bool ignored;
    } cases[] = {
        {"an endless input", true, false},
        {"a small image", false, false},
        {"an endless input, SIGXFSZ ignored", true, true},
        {"a small image, SIGXFSZ ignored", false, true},
    };
    for (const auto& c : cases) {
        const std::string folder = harness::scratch_folder();
        harness::write_file(folder + "/output.ppm", earlier);
        std::optional<Feeder> feeder;
        if (c.endless)
            feeder.emplace(fifo_path());
        harness::Start setup = typing(folder, c.endless ? feeder->name() : small);
        const std::string said = harness::scratch_folder() + "/said";
        setup.out = harness::from_file(said);
        // Small: the test variant under an emulator writes slowly.
        setup.file_size_limit = c.endless ? 1 << 16 : 1 << 12;
        if (c.ignored)
            setup.ignored_signal = SIGXFSZ;
        harness::Process child(GetParam(), setup);
        EXPECT_EQ(finish(child), c.ignored ? 1 : 128 + SIGXFSZ) << c.what;
        EXPECT_EQ(harness::read_file(said), c.ignored ? unwritable : gray_prompt) << c.what;
        EXPECT_EQ(harness::read_folder(folder), (harness::Files{{"output.ppm", earlier}}))
            << c.what;
    }
}

// A signal ignored when the program starts stays ignored.
TEST_P(OutputFile, IgnoredHangupStaysIgnored)
{
    const std::string folder = harness::scratch_folder();
    Feeder feeder(fifo_path());
    harness::Start setup = typing(folder, feeder.name());
    setup.ignored_signal = SIGHUP;
    harness::Process child(GetParam(), setup);
    ASSERT_TRUE(writes_into(child, folder));
    child.signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(child.running()) << "the run ended on SIGHUP";
    child.signal(SIGTERM);
    EXPECT_EQ(finish(child), 128 + SIGTERM);
    EXPECT_TRUE(harness::read_folder(folder).empty());
}

// The disk fills while the graymap is written: a large image needs far more
// than the 16 KiB left, and under an endless input the first failed write
// ends the run at once. The earlier output.ppm stays either way.
TEST_P(OutputFile, FullDiskKeepsTheEarlierFile)
{
    REQUIRE_ROOT();
    enum Input { large_image, endless };
    struct {
        const char* what;
        const char* size;  // of the tmpfs that is the working folder
        Input input;
    } const cases[] = {
        {"a large image", "size=16k", large_image},
        {"an endless input", "size=256k", endless},
    };
    for (const auto& c : cases) {
        const std::string folder = harness::scratch_folder();
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, c.size) != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
        harness::write_file(folder + "/output.ppm", earlier);
        harness::Result r;
        if (c.input == large_image) {
            const std::string input = harness::scratch_folder() + "/big.ppm";
            harness::write_file(input, harness::image(200, 200));
            r = harness::run(GetParam(), input + "\n", {}, harness::in_folder(folder));
        } else {
            Feeder feeder(fifo_path());
            r = harness::run(GetParam(), feeder.name() + "\n", {}, harness::in_folder(folder));
        }
        umount(folder.c_str());
        EXPECT_EQ(r.out, unwritable) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.files, (harness::Files{{"output.ppm", earlier}})) << c.what;
    }
}

// A sample that grows without end is too large by its eleventh digit: the
// run must say so then, not read on for ever.
TEST_P(OutputFile, EndlessDigitsAreTooLargeAtOnce)
{
    harness::Result r;
    {
        Feeder feeder(fifo_path(), "P3 1 1 255 ", "1111111111");
        r = harness::run(GetParam(), feeder.name() + "\n", {{"output.ppm", earlier}});
    }
    EXPECT_EQ(r.out, gray_prompt + harness::text::invalid);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (harness::Files{{"output.ppm", earlier}}));
}

std::string build_name(const testing::TestParamInfo<const char*>& param)
{
    const char* const names[] = {"program", "test_variant", "named_file"};
    return names[param.index];
}

INSTANTIATE_TEST_SUITE_P(Builds, OutputFile,
                         testing::Values(GRAYCONV, GRAYCONV_TINY, GRAYCONV_NAMED), build_name);

// The earlier output.ppm, as a user replacing it would expect: the new file
// keeps its permission bits and, where the process may, its owner; a file the
// user could not have written is left alone.

const std::string image = "P3 1 1 255 10 20 30";
const std::string converted = "P2\n1 1\n255\n18 ";

// The builds that write the graymap into an unnamed file and a named one.
const char* const both_files[] = {GRAYCONV, GRAYCONV_NAMED};

struct Earlier {
    mode_t mode;
    uid_t owner;
    gid_t group;
};

struct Folder {
    mode_t mode = 0777;  // open to every user; 01777 is sticky, as /tmp is
    uid_t owner = 0;
};

// A folder with in.ppm readable by all and an earlier output.ppm as given.
std::string shared_folder(const Earlier& e, const Folder& f = {})
{
    char path[] = "/tmp/p3-shared-XXXXXX";
    if (mkdtemp(path) == nullptr || chmod(path, f.mode) != 0 || chown(path, f.owner, 0) != 0)
        throw std::runtime_error("cannot make a shared folder");
    const std::string folder = path;
    harness::write_file(folder + "/in.ppm", image);
    harness::write_file(folder + "/output.ppm", earlier);
    if (chmod((folder + "/output.ppm").c_str(), e.mode) != 0 ||
        chown((folder + "/output.ppm").c_str(), e.owner, e.group) != 0)
        throw std::runtime_error("cannot set up output.ppm");
    return folder;
}

struct stat stat_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

void remove_folder(const std::string& folder)
{
    harness::shell("rm -rf " + harness::quoted(folder), "");
}

TEST(Protection, ModeAndOwnerCarryOver)
{
    REQUIRE_ROOT();  // to give files away
    // 0660 and 0666 hold bits a usual umask takes away from a new file; 0200,
    // 0000 and 0020 do not let the owner read it, which the temporary file
    // always does.
    const Earlier cases[] = {{0640, 0, 0},     {0600, 12345, 23456}, {0755, 0, 23456},
                             {0444, 0, 0},     {0660, 0, 23456},     {0666, 12345, 0},
                             {0200, 0, 0},     {0000, 12345, 0},     {0020, 12345, 23456}};
    for (const char* program : both_files) {
        for (const Earlier& e : cases) {
            const std::string folder = shared_folder(e);
            harness::Result r = harness::run(program, "in.ppm\n", {}, harness::in_folder(folder));
            const struct stat st = stat_of(folder + "/output.ppm");
            EXPECT_EQ(r.status, 0) << program;
            EXPECT_EQ(r.files["output.ppm"], converted) << program;
            EXPECT_EQ(st.st_mode & 07777, e.mode) << program;
            EXPECT_EQ(st.st_uid, e.owner) << program;
            EXPECT_EQ(st.st_gid, e.group) << program;
            EXPECT_EQ(r.files.size(), 2u) << program << ": stray files";
            remove_folder(folder);
        }
    }
}

// Runs program as the user nobody in folder, with typed on its input.
harness::Result run_as_nobody(const std::string& folder, const char* program = GRAYCONV,
                              const std::string& typed = "in.ppm\n")
{
    return harness::shell("exec " + harness::as_nobody(program), typed, {},
                          harness::in_folder(folder));
}

TEST(Protection, WhatTheUserCouldNotWriteIsLeftAlone)
{
    REQUIRE_NOBODY();
    struct {
        const char* what;
        Earlier earlier;
        bool replaced;
        uid_t new_owner;
    } const cases[] = {
        {"own file, write-protected", {0444, 65534, 65534}, false, 65534},
        {"another user's file", {0644, 0, 0}, false, 0},
        {"another user's file that all may write", {0666, 0, 0}, true, 65534},
        {"own file", {0640, 65534, 65534}, true, 65534},
    };
    for (const auto& c : cases) {
        const std::string folder = shared_folder(c.earlier);
        harness::Result r = run_as_nobody(folder);
        const struct stat st = stat_of(folder + "/output.ppm");
        EXPECT_EQ(r.status, c.replaced ? 0 : 1) << c.what;
        EXPECT_EQ(r.files["output.ppm"], c.replaced ? converted : earlier) << c.what;
        EXPECT_EQ(st.st_mode & 07777, c.earlier.mode) << c.what;
        EXPECT_EQ(st.st_uid, c.new_owner) << c.what;
        if (!c.replaced) {
            EXPECT_EQ(r.out, unwritable) << c.what;
        }
        EXPECT_EQ(r.files.size(), 2u) << c.what << ": stray files";
        remove_folder(folder);
    }
}

// In a sticky folder (such as /tmp) only an entry's owner, the folder's
// owner and root may replace it. Another user's output.ppm that the user may
// write is written in place: same file, owner, mode and links, and the new
// content whole, however long the earlier one was. One the user may not
// write, or another user's symbolic link, is left alone.
TEST(Protection, StickyFolder)
{
    REQUIRE_NOBODY();
    const std::string long_earlier = earlier + std::string(5000, '7');
    enum How { in_place, renamed, refused };
    struct {
        const char* what;
        Earlier earlier;
        Folder folder;
        std::string before;
        How how;
    } const cases[] = {
        {"another user's file that all may write", {0666, 12345, 0}, {01777, 0}, earlier,
         in_place},
        {"another user's longer file", {0646, 12345, 23456}, {01777, 0}, long_earlier,
         in_place},
        {"another user's file that nobody cannot write", {0644, 12345, 0}, {01777, 0},
         earlier, refused},
        {"own file", {0640, 65534, 65534}, {01777, 0}, earlier, renamed},
        {"another user's file in nobody's own sticky folder", {0666, 12345, 0},
         {01777, 65534}, earlier, renamed},
    };
    for (const char* program : both_files) {
        for (const auto& c : cases) {
            const std::string folder = shared_folder(c.earlier, c.folder);
            const std::string out = folder + "/output.ppm";
            harness::write_file(out, c.before);
            // A second name of the earlier file shows whether it was written
            // in place (the name shows the new content) or replaced.
            ASSERT_EQ(link(out.c_str(), (folder + "/kept").c_str()), 0);
            harness::Result r = run_as_nobody(folder, program);
            const struct stat st = stat_of(out);
            const std::string what = std::string(c.what) + ", " + program;
            EXPECT_EQ(r.out, c.how == refused ? unwritable : generated) << what;
            EXPECT_EQ(r.status, c.how == refused ? 1 : 0) << what;
            EXPECT_EQ(r.files["output.ppm"], c.how == refused ? c.before : converted) << what;
            EXPECT_EQ(r.files["kept"], c.how == in_place ? converted : c.before) << what;
            EXPECT_EQ(st.st_mode & 07777, c.earlier.mode) << what;
            EXPECT_EQ(st.st_uid, c.how == renamed ? 65534 : c.earlier.owner) << what;
            EXPECT_EQ(r.files.size(), 3u) << what << ": stray files";
            remove_folder(folder);
        }
    }

    // Another user's symbolic link cannot be replaced there, and is never
    // written through.
    for (const char* program : both_files) {
        const std::string folder = shared_folder({0666, 12345, 0}, {01777, 0});
        const std::string out = folder + "/output.ppm";
        ASSERT_EQ(rename(out.c_str(), (folder + "/target").c_str()), 0);
        ASSERT_EQ(symlink("target", out.c_str()), 0);
        ASSERT_EQ(lchown(out.c_str(), 12345, 0), 0);
        harness::Result r = run_as_nobody(folder, program);
        EXPECT_EQ(r.out, unwritable) << program;
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_TRUE(S_ISLNK(stat_of(out).st_mode)) << program;
        EXPECT_EQ(r.files["target"], earlier) << program;
        EXPECT_EQ(r.files.size(), 3u) << program << ": stray files";
        remove_folder(folder);
    }
}

// The graymap fits on the disk once, as the temporary file, but not a
// second time in output.ppm. Room is reserved before the first byte of
// output.ppm changes, so it stays as it was. Where no room can be reserved
// (the named build), the copy fails part way and output.ppm holds what was
// copied, cut short, never the start of one graymap run into another.
TEST(Protection, StickyFolderFullDisk)
{
    REQUIRE_NOBODY();
    // About 40 KB of graymap, on a disk of 64 KiB, after an earlier one of
    // 20 KB.
    std::string big = "P3 100 100 255\n";
    for (unsigned i = 0; i < 30000; ++i)
        big += std::to_string(100 + i * 7 % 156) + (i % 12 == 11 ? "\n" : " ");
    const std::string whole = harness::run(GRAYCONV, "big.ppm\n", {{"big.ppm", big}}).files.at(
        "output.ppm");
    const std::string long_earlier = earlier + std::string(20000, '7');

    char input_path[] = "/tmp/p3-input-XXXXXX";
    ASSERT_NE(mkdtemp(input_path), nullptr);
    const std::string inputs = input_path;
    ASSERT_EQ(chmod(inputs.c_str(), 0755), 0);
    harness::write_file(inputs + "/big.ppm", big);
    const std::string folder = harness::scratch_folder();
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=1777") != 0) {
        remove_folder(inputs);
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    const std::string out = folder + "/output.ppm";
    for (const char* program : both_files) {
        harness::write_file(out, long_earlier);
        chmod(out.c_str(), 0666);
        chown(out.c_str(), 12345, 0);
        harness::Result r = run_as_nobody(folder, program, inputs + "/big.ppm\n");
        EXPECT_EQ(r.out, unwritable) << program;
        EXPECT_EQ(r.status, 1) << program;
        EXPECT_EQ(r.files.size(), 1u) << program << ": stray files";
        const std::string& left = r.files["output.ppm"];
        if (is_named_build(program)) {
            EXPECT_GT(left.size(), long_earlier.size()) << "copied too little to tell";
            EXPECT_LT(left.size(), whole.size());
            EXPECT_EQ(left, whole.substr(0, left.size())) << "not the new graymap, cut short";
        } else {
            EXPECT_EQ(left, long_earlier) << program;
        }
    }
    // With room for both, the same run writes it in place.
    mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, "size=256k,mode=1777");
    harness::Result r = run_as_nobody(folder, GRAYCONV, inputs + "/big.ppm\n");
    umount(folder.c_str());
    remove_folder(inputs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files, (harness::Files{{"output.ppm", whole}}));
}

// A run that writes output.ppm in place waits while another holds the file
// (two runs at once: TwoRunsAtOnce below).
TEST(Protection, TwoRunsAtOnceInPlace)
{
    REQUIRE_NOBODY();
    {
        // The lock is held by a child process, which the shell ends 0.3 s
        // after it has started the run; no thread of this test forks.
        const std::string folder = shared_folder({0666, 12345, 0}, {01777, 0});
        const std::string out = folder + "/output.ppm";
        const std::string seen = harness::scratch_folder() + "/seen";
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            alarm(60);
            const int held = open(out.c_str(), O_RDWR | O_CLOEXEC);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const char ok = held >= 0 && fcntl(held, F_SETLK, &whole) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1 || ok != 'y')
                _exit(1);
            pause();  // until the shell ends it, or the alarm does
            _exit(0);
        }
        close(ready[1]);
        char ok = 'n';
        const bool locked = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
        harness::Result r;
        if (locked)
            r = harness::shell("{ echo in.ppm | " + harness::as_nobody(GRAYCONV) +
                               " > /dev/null; echo \"[$?]\"; } & "
                               "sleep 0.3; cat output.ppm > " + harness::quoted(seen) +
                               "; kill " + std::to_string(holder) + "; wait",
                               "", {}, harness::in_folder(folder));
        kill(holder, SIGKILL);
        int status = 0;
        while (waitpid(holder, &status, 0) < 0 && errno == EINTR) {
        }
        ASSERT_TRUE(locked) << "the child could not lock output.ppm";
        EXPECT_EQ(harness::read_file(seen), earlier) << "written while another run held it";
        EXPECT_EQ(r.out, "[0]\n");
        EXPECT_EQ(harness::read_file(out), converted);
        remove_folder(folder);
    }
}

// Shell lines that start `run` in the background with in.ppm named on its
// input and what it prints in the file said, as $run, and define
// `holds NAME`, true once the run holds the file NAME of folder open (from
// its open files, polled for up to 20 s: a run under an emulator starts
// slowly), printing the file's mode and owner; `holds '*'` looks for any
// file of the folder but output.ppm and the run's input, named or not.
std::string start_and_watch(const std::string& run, const std::string& folder)
{
    const std::string f = harness::quoted(folder);
    return "echo in.ppm > name; " + run + " < name > said & run=$!; "
           "holds() { i=0; while [ $i -lt 400 ]; do "
           "  for fd in /proc/$run/fd/*; do "
           "    target=$(readlink \"$fd\") || continue; "
           "    case $target in " + f + "/*) ;; *) continue ;; esac; "
           "    file=${target#" + f + "/}; "
           "    case $file in $1) ;; *) continue ;; esac; "
           "    if [ \"$1\" = '*' ]; then "
           "      case $file in output.ppm|in.ppm|name|said) continue ;; esac; fi; "
           "    stat -L -c '%a %u' \"$fd\"; return 0; "
           "  done; sleep 0.05; i=$((i+1)); done; return 1; }; ";
}

// output.ppm is replaced by another file while a run waits to write the
// earlier one in place: the run must see that the name is no longer that
// file, and write neither, rather than write into a file no longer named
// output.ppm.
TEST(Protection, ReplacedWhileWaitingForTheLock)
{
    REQUIRE_NOBODY();
    for (const char* program : both_files) {
        const std::string folder = shared_folder({0666, 12345, 0}, {01777, 0});
        const std::string out = folder + "/output.ppm";
        ASSERT_EQ(link(out.c_str(), (folder + "/kept").c_str()), 0);
        harness::write_file(folder + "/other", "another file\n");
        ASSERT_EQ(chown((folder + "/other").c_str(), 12345, 0), 0);
        ASSERT_EQ(chmod((folder + "/other").c_str(), 0666), 0);
        harness::Result r;
        {
            harness::LockHolder holder(out, harness::Lock::write);
            ASSERT_TRUE(holder.locked()) << "the child could not lock output.ppm";
            // Once the run has the earlier file open, the name is given to
            // the other one; then the lock is let go.
            r = harness::shell(start_and_watch(harness::as_nobody(program), folder) +
                                   "holds output.ppm > /dev/null; sleep 0.1; "
                                   "mv other output.ppm; " + holder.release() +
                                   "; wait $run; echo \"[$?]\"; cat said; rm name said",
                               "", {}, harness::in_folder(folder));
        }
        EXPECT_EQ(r.out, "[1]\n" + unwritable) << program;
        EXPECT_EQ(r.files["output.ppm"], "another file\n") << program;
        EXPECT_EQ(r.files["kept"], earlier) << program << ": the earlier file was written";
        EXPECT_EQ(r.files.size(), 3u) << program << ": stray files";
        remove_folder(folder);
    }
}

// While a run waits to write another user's output.ppm in place, its
// scratch copy of the new graymap is readable by the run's user alone,
// whatever mode output.ppm has: named in the folder (the named build) or
// not, as the run's open files show it.
TEST(Protection, ScratchCopyIsTheUsersAlone)
{
    REQUIRE_NOBODY();
    for (const char* program : both_files) {
        const std::string folder = shared_folder({0666, 12345, 0}, {01777, 0});
        const std::string out = folder + "/output.ppm";
        harness::Result r;
        {
            harness::LockHolder holder(out, harness::Lock::write);
            ASSERT_TRUE(holder.locked()) << "the child could not lock output.ppm";
            // The mode and owner of the file the run holds open in the
            // folder beside output.ppm and in.ppm: its scratch copy, named
            // output.ppm-something or unnamed ("/#..." or "... (deleted)").
            r = harness::shell(start_and_watch(harness::as_nobody(program), folder) +
                                   "holds '*' || echo none; " +
                                   holder.release() +
                                   "; wait $run; echo \"[$?]\"; rm name said",
                               "", {}, harness::in_folder(folder));
        }
        EXPECT_EQ(r.out, "600 65534\n[0]\n") << program;
        EXPECT_EQ(r.files["output.ppm"], converted) << program;
        EXPECT_EQ(stat_of(out).st_mode & 07777, 0666u) << program;
        remove_folder(folder);
    }
}

// A user who may not give a new output.ppm to the earlier one's owner still
// gives it the earlier one's group where the user is in that group (here a
// supplementary one), and keeps the mode; otherwise the group is the user's
// own.
TEST(Protection, GroupCarriesOverThroughASupplementaryGroup)
{
    REQUIRE_NOBODY();
    struct {
        const char* what;
        const char* groups;  // setpriv's option for the run's groups
        mode_t mode;         // the earlier file's, which the user may write
        gid_t group;         // output.ppm's group afterwards
    } const cases[] = {
        {"a member of the earlier file's group", "--groups=23456", 0664, 23456},
        {"in no group but its own", "--clear-groups", 0646, 65534},
        // Then the new file is the user's, with a mode that does not let its
        // owner read it.
        {"a member of the group, which alone may write it", "--groups=23456", 0020, 23456},
    };
    for (const char* program : both_files) {
        for (const auto& c : cases) {
            // A folder all may write, not sticky: the new file replaces the
            // earlier one, which is another user's.
            const std::string folder = shared_folder({c.mode, 12345, 23456}, {0777, 0});
            std::string command = harness::as_nobody(program);
            const std::string clear = "--clear-groups";
            command.replace(command.find(clear), clear.size(), c.groups);
            harness::Result r =
                harness::shell("exec " + command, "in.ppm\n", {}, harness::in_folder(folder));
            const struct stat st = stat_of(folder + "/output.ppm");
            const std::string what = std::string(c.what) + ", " + program;
            EXPECT_EQ(r.out, generated) << what;
            EXPECT_EQ(r.files["output.ppm"], converted) << what;
            EXPECT_EQ(st.st_uid, 65534u) << what;
            EXPECT_EQ(st.st_gid, c.group) << what;
            EXPECT_EQ(st.st_mode & 07777, c.mode) << what;
            remove_folder(folder);
        }
    }
}

// A run killed by SIGKILL leaves its named temporary file behind (the named
// build); the next run of the file's owner in that folder removes it,
// whatever mode the earlier output.ppm gave the new file. The tidy must open
// a file to try its lock, and a temporary file always lets its owner read
// it; a mode that does not is given only once the file is in place. Before,
// a file left with such a mode (here 0200, 0000 and 0020, given to nobody's
// file by root's run) could not be opened by its owner's runs, and stayed.
TEST(Leftover, OfAnyModeIsTidiedByItsOwner)
{
    REQUIRE_NOBODY();
    for (const mode_t mode : {0200u, 0000u, 0020u}) {
        const std::string folder = shared_folder({mode, 65534, 65534});
        {
            Feeder feeder(fifo_path());
            harness::Process child(GRAYCONV_NAMED, typing(folder, feeder.name()));
            ASSERT_TRUE(writes_into(child, folder)) << std::oct << mode;
            child.signal(SIGKILL);
            EXPECT_EQ(finish(child), 128 + SIGKILL);
        }
        std::vector<std::string> left;
        for (const auto& entry : harness::read_folder(folder))
            if (is_temporary(entry.first))
                left.push_back(entry.first);
        ASSERT_EQ(left.size(), 1u) << std::oct << mode;
        EXPECT_EQ(stat_of(folder + "/" + left[0]).st_uid, 65534u) << std::oct << mode;
        // The earlier output.ppm goes first: nobody could not have written
        // one of mode 0000.
        ASSERT_EQ(unlink((folder + "/output.ppm").c_str()), 0);
        const harness::Result r = run_as_nobody(folder);
        EXPECT_EQ(r.out, generated) << std::oct << mode;
        EXPECT_EQ(r.files.count(left[0]), 0u) << std::oct << mode << ": the leftover stayed";
        EXPECT_EQ(r.files.size(), 2u) << std::oct << mode << ": stray files";
        remove_folder(folder);
    }
}

// Two conversions at once, both writing output.ppm: it ends whole, from one
// of the two. In a folder of the user's own each run works in a file of its
// own and renames it into place; in a sticky folder, where another user's
// output.ppm is written in place, they take turns through the lock and the
// file keeps its owner.
struct TwoRuns {
    const char* name;
    const char* program;
    bool in_place;  // as the user nobody, in a sticky folder
};

class TwoRunsAtOnce : public testing::TestWithParam<TwoRuns> {};

TEST_P(TwoRunsAtOnce, OutputEndsWholeFromOne)
{
    const TwoRuns& c = GetParam();
    if (c.in_place)
        REQUIRE_NOBODY();
    const std::string name = "output.ppm";
    const std::string a = harness::image(400, 300, harness::counting_from(0));
    const std::string b = harness::image(400, 300, harness::counting_from(7));
    const std::string want_a = harness::run(GRAYCONV, "a.ppm\n", {{"a.ppm", a}}).files.at(name);
    const std::string want_b = harness::run(GRAYCONV, "b.ppm\n", {{"b.ppm", b}}).files.at(name);
    ASSERT_NE(want_a, want_b);
    for (int round = 0; round < 5; ++round) {
        const std::string folder = c.in_place ? shared_folder({0666, 12345, 0}, {01777, 0})
                                              : harness::scratch_folder();
        harness::write_file(folder + "/a.ppm", a);
        harness::write_file(folder + "/b.ppm", b);
        // Both runs start from one shell, not from two threads of this test:
        // under an emulator (qemu-user) a fork beside a running thread was
        // seen to hang the child now and then.
        const std::string g =
            c.in_place ? harness::as_nobody(c.program) : harness::quoted(c.program);
        const harness::Result r = harness::shell(
            "{ echo a.ppm | " + g + " > /dev/null; echo \"a=$?\"; } & "
            "{ echo b.ppm | " + g + " > /dev/null; echo \"b=$?\"; } & wait",
            "", {}, harness::in_folder(folder));
        EXPECT_TRUE(r.out == "a=0\nb=0\n" || r.out == "b=0\na=0\n") << r.out;
        harness::Files files = harness::read_folder(folder);
        const std::string& out = files["output.ppm"];
        EXPECT_TRUE(out == want_a || out == want_b) << "output.ppm is not whole";
        for (const auto& entry : files)
            EXPECT_FALSE(entry.first != name && entry.first.rfind(name, 0) == 0)
                << entry.first << " left behind";
        // a.ppm, b.ppm and output.ppm, and in the shared folder its in.ppm.
        EXPECT_EQ(files.size(), c.in_place ? 4u : 3u) << "stray files";
        if (c.in_place) {
            EXPECT_EQ(stat_of(folder + "/output.ppm").st_uid, 12345u);
            remove_folder(folder);
        }
    }
}

const TwoRuns two_runs[] = {
    {"own_folder", GRAYCONV, false},
    {"own_folder_test_variant", GRAYCONV_TINY, false},
    {"own_folder_named_file", GRAYCONV_NAMED, false},
    {"in_place_in_a_sticky_folder", GRAYCONV, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, TwoRunsAtOnce, testing::ValuesIn(two_runs),
                         [](const testing::TestParamInfo<TwoRuns>& row) {
                             return std::string(row.param.name);
                         });

TEST(Protection, LinksAreReplacedNotWrittenThrough)
{
    const std::string folder = harness::scratch_folder();
    harness::write_file(folder + "/target", earlier);
    harness::write_file(folder + "/in.ppm", image);
    ASSERT_EQ(symlink("target", (folder + "/output.ppm").c_str()), 0);
    harness::Result r = harness::run(GRAYCONV, "in.ppm\n", {}, harness::in_folder(folder));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(S_ISREG(stat_of(folder + "/output.ppm").st_mode)) << "the link is still there";
    EXPECT_EQ(r.files["output.ppm"], converted);
    EXPECT_EQ(r.files["target"], earlier);

    // A hard link to the earlier file keeps the earlier content.
    ASSERT_EQ(link((folder + "/output.ppm").c_str(), (folder + "/kept").c_str()), 0);
    harness::write_file(folder + "/in.ppm", "P3 1 1 255 0 0 0");
    r = harness::run(GRAYCONV, "in.ppm\n", {}, harness::in_folder(folder));
    EXPECT_EQ(r.files["output.ppm"], "P2\n1 1\n255\n0 ");
    EXPECT_EQ(r.files["kept"], converted);
}

}  // namespace
