// The last moments of a run and what it leaves: signals that come while
// output.ppm is put in place, what a SIGKILL may leave and how the next run
// tidies it, room given back after a failed reserve, a lock held by a reader,
// a small stack, and the rest of a line typed at a terminal.
//
// Every program a test starts is killed and reaped if the test leaves it
// running, and every wait is bounded. No test here starts a thread, so the
// programs are forked from a process with one thread (as an emulator needs).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& earlier = harness::earlier_graymap;
const std::string generated = harness::text::gray_prompt + harness::text::generated;
const std::string unwritable = harness::text::gray_prompt + harness::text::unwritable;

using harness::sanitized;

// A P3 image of width × height pixels of made-up samples.
std::string image(unsigned width, unsigned height)
{
    return harness::image(width, height, harness::scattered());
}

// The graymap the program makes of p3, from a run of its own.
std::string graymap_of(const std::string& p3)
{
    return harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", p3}}).files.at("output.ppm");
}

// ---- Starting a program ---------------------------------------------------

// "/bin/sh -c command" started in folder; the command ends in exec, so the
// Process's pid is the program's.
harness::Process launch(const std::string& command, const std::string& folder,
                        const harness::Stream& in, const harness::Stream& out = {})
{
    return harness::Process(harness::shell_words(command), harness::start_in(folder, in, out));
}

// A standard input that holds bytes.
harness::Stream typed(const std::string& bytes)
{
    const std::string path = harness::scratch_folder() + "/stdin";
    harness::write_file(path, bytes);
    return harness::from_file(path);
}

constexpr std::chrono::seconds bounded{30};

// ---- Another user in a shared folder ------------------------------------

// A sticky folder open to all, as /tmp is, under parent, holding in.ppm and
// another user's output.ppm that all may write.
std::string sticky_folder(const std::string& input, const std::string& parent = "/tmp")
{
    std::string pattern = parent + "/p3-sticky-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr || chmod(path.data(), 01777) != 0)
        throw std::runtime_error("cannot make a sticky folder");
    const std::string folder = path.data();
    harness::write_file(folder + "/in.ppm", input);
    chmod((folder + "/in.ppm").c_str(), 0644);
    harness::write_file(folder + "/output.ppm", earlier);
    if (chmod((folder + "/output.ppm").c_str(), 0666) != 0 ||
        chown((folder + "/output.ppm").c_str(), 12345, 0) != 0)
        throw std::runtime_error("cannot set up output.ppm");
    return folder;
}

void remove_folder(const std::string& folder)
{
    harness::shell("rm -rf " + harness::quoted(folder), "");
}

struct stat stat_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// ---- An ext4 file system ------------------------------------------------

// An ext4 file system of mib MiB (none of it kept for root) mounted on a
// fresh folder, for what shows only there; unmounted when it goes. Without
// root, mkfs.ext4 or loop devices, why_not says what is missing.
class Ext4 {
public:
    explicit Ext4(int mib)
    {
        if (geteuid() != 0) {
            why_not = "needs root to mount a file system";
            return;
        }
        const std::string base = harness::scratch_folder();
        folder = base + "/mnt";
        const std::string image = base + "/ext4.img";
        const harness::Result r = harness::shell(
            "mkdir " + harness::quoted(folder) + " && truncate -s " + std::to_string(mib) + "M " +
                harness::quoted(image) + " && mkfs.ext4 -q -F -m 0 " + harness::quoted(image) +
                " && mount -o loop " + harness::quoted(image) + " " + harness::quoted(folder) +
                " && rmdir " + harness::quoted(folder + "/lost+found") + " 2>&1",
            "");
        if (r.status != 0) {
            why_not = "cannot make and mount an ext4 file system here: " + r.out;
            harness::shell("umount " + harness::quoted(folder) + " 2>/dev/null", "");
            return;
        }
        mounted_ = true;
    }
    ~Ext4()
    {
        if (mounted_)
            harness::shell("umount " + harness::quoted(folder), "");
    }
    Ext4(const Ext4&) = delete;
    Ext4& operator=(const Ext4&) = delete;

    std::string folder;
    std::string why_not;

private:
    bool mounted_ = false;
};

bool is_temporary(const std::string& name)
{
    return name != "output.ppm" && name.rfind("output.ppm.", 0) == 0;
}

// The temporary files of folder, named or left behind.
std::vector<std::string> temporaries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (is_temporary(name))
            names.push_back(name);
    }
    return names;
}

// ---- Signals that come while output.ppm is put in place -----------------

struct Signal {
    const char* name;
    int number;
};

// The signals a user or a script may send, a SIGXFSZ and a SIGSEGV sent
// with kill among them; but an emulator (qemu-user) takes a SIGSEGV for a
// fault of its own.
std::vector<Signal> every_kind()
{
    std::vector<Signal> kinds = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT},   {"SIGHUP", SIGHUP},
                                 {"SIGQUIT", SIGQUIT}, {"SIGALRM", SIGALRM}, {"SIGUSR1", SIGUSR1},
                                 {"SIGXFSZ", SIGXFSZ}};
    if (!harness::emulated())
        kinds.push_back({"SIGSEGV", SIGSEGV});
    return kinds;
}

// In a sticky folder, another user's output.ppm is copied into in place. A
// signal sent once that copy has begun (its first bytes written) is too
// late to stop it: the run ends as a success, output.ppm holds the whole new
// graymap. Before, SIGQUIT, SIGALRM, SIGUSR1 and a SIGSEGV sent with kill cut
// the copy, and SIGTERM, SIGINT and SIGHUP waited for it and then ended the
// run with their status though output.ppm had changed. A SIGXFSZ cut it too
// until every thread held it off: the writer thread took it.
TEST(TooLate, SignalDuringTheCopyInPlace)
{
    REQUIRE_NOBODY();
    const std::string p3 = image(1200, 1200);
    const std::string whole = graymap_of(p3);
    for (const Signal& s : every_kind()) {
        // On a busy machine this test may miss the copy, which takes some
        // milliseconds: then the run is simply tried again.
        bool seen = false;
        for (int attempt = 0; attempt < 10 && !seen; ++attempt) {
            const std::string folder = sticky_folder(p3);
            const std::string out = folder + "/output.ppm";
            harness::Process run =
                launch("ulimit -c 0; exec " + harness::as_nobody(GRAYCONV), folder, typed("in.ppm\n"));
            // Once the first bytes are copied, output.ppm is no longer as
            // it was: watched for as closely as this test can.
            const auto end = Clock::now() + std::chrono::seconds(30);
            while (!seen && Clock::now() < end && run.running())
                seen = stat_of(out).st_size != static_cast<off_t>(earlier.size());
            if (seen)
                run.signal(s.number);
            EXPECT_EQ(run.wait_for(bounded), 0) << s.name;
            EXPECT_TRUE(harness::read_file(out) == whole) << s.name << ": output.ppm is not whole";
            EXPECT_EQ(harness::read_folder(folder).size(), 2u) << s.name << ": stray files";
            remove_folder(folder);
        }
        EXPECT_TRUE(seen) << s.name << ": the copy was never seen";
    }
}

// A signal that comes after output.ppm was replaced, while the run prints
// its message (held up here by a full pipe), no longer changes the outcome:
// the run ends with the message and status 0, as output.ppm is new. Before,
// it ended the run with its own status; and a SIGXFSZ did until every
// thread held it off, as the writer thread took it (the image is large
// enough for one, where there are two cores).
class TooLateAfterRename : public testing::TestWithParam<const char*> {};

TEST_P(TooLateAfterRename, SignalWhileTheMessageWaits)
{
    const std::string p3 = image(400, 400);
    const std::string whole = graymap_of(p3);
    for (const Signal& s : every_kind()) {
        const std::string folder = harness::scratch_folder();
        harness::write_file(folder + "/in.ppm", p3);
        harness::write_file(folder + "/output.ppm", earlier);
        int name[2], said[2];
        ASSERT_EQ(pipe2(name, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(said, O_CLOEXEC), 0);
        harness::Process run = launch("ulimit -c 0; exec " + harness::quoted(GetParam()), folder,
                                      harness::from_fd(name[0]), harness::from_fd(said[1]));
        close(name[0]);
        // Once the prompt is out, the pipe is filled to the brim, so the
        // closing message cannot be written until the test reads again.
        std::string printed(17, '\0');
        pollfd ready{said[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1) << s.name;
        ASSERT_EQ(read(said[0], &printed[0], printed.size()), 17) << s.name;
        const int room = fcntl(said[1], F_GETPIPE_SZ);
        ASSERT_GT(room, 0);
        const std::string filler(static_cast<std::size_t>(room), 'x');
        ASSERT_EQ(write(said[1], filler.data(), filler.size()), room) << s.name;
        close(said[1]);
        ASSERT_EQ(write(name[1], "in.ppm\n", 7), 7);
        close(name[1]);
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (harness::read_file(folder + "/output.ppm") != whole && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(harness::read_file(folder + "/output.ppm"), whole) << s.name;
        ASSERT_TRUE(run.running()) << s.name << ": the message did not wait";
        run.signal(s.number);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::string rest;
        char buf[65536];
        ssize_t got;
        while ((got = read(said[0], buf, sizeof buf)) > 0)
            rest.append(buf, static_cast<std::size_t>(got));
        close(said[0]);
        EXPECT_EQ(run.wait_for(bounded), 0) << s.name;
        EXPECT_EQ(printed, "input file name: ") << s.name;
        const std::string message = "output file generated: output.ppm";
        EXPECT_EQ(rest.size(), filler.size() + message.size()) << s.name;
        EXPECT_EQ(rest.rfind(message), filler.size()) << s.name << ": " << harness::escaped(rest.substr(filler.size() > 40 ? filler.size() - 40 : 0));
        EXPECT_EQ(harness::read_folder(folder).size(), 2u) << s.name << ": stray files";
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, TooLateAfterRename, testing::Values(GRAYCONV, GRAYCONV_NAMED),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.index == 0 ? "program" : "named_file");
                         });

// ---- What a SIGKILL may leave, and the next run ---------------------------

// Where nothing is named output.ppm yet, the graymap is linked there in one
// step: no second name ever exists, so not even a SIGKILL can leave one.
TEST(SecondName, NoneWithoutAnEarlierOutput)
{
    const std::string folder = harness::scratch_folder();
    harness::write_file(folder + "/in.ppm", image(50, 40));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const harness::Result r = harness::run(GRAYCONV, "in.ppm\n", {}, harness::in_folder(folder));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, generated);
    alignas(inotify_event) char events[8192];
    const ssize_t got = read(watch, events, sizeof events);
    close(watch);
    std::vector<std::string> names;
    for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0)
            names.emplace_back(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"output.ppm"}));
}

// A temporary file a killed run left behind (as SIGKILL leaves one where
// the graymap needs a second name for a moment, or the named file for all
// of the run) is removed by the next run in that folder, if it is the
// user's own and no live run holds it. Anything else is left alone.
class Abandoned : public testing::TestWithParam<const char*> {};

TEST_P(Abandoned, NextRunTidiesUp)
{
    const std::string folder = harness::scratch_folder();
    harness::write_file(folder + "/in.ppm", "P3 1 1 255 10 20 30");
    harness::write_file(folder + "/output.ppm", earlier);
    const std::string left = "output.ppm.0123abcd.tmp";       // a killed run's
    const std::string held = "output.ppm.89abcdef.tmp";       // a live run's
    const std::string like = "output.ppm.0123abcd.tmp.keep";  // not such a name
    const std::string upper = "output.ppm.0123ABCD.tmp";      // not such a name
    const std::string theirs = "output.ppm.00000001.tmp";     // another user's
    for (const std::string& n : {left, held, like, upper, theirs})
        harness::write_file(folder + "/" + n, "part of a graymap");
    ASSERT_EQ(chown((folder + "/" + theirs).c_str(), 12345, 0) == 0, geteuid() == 0);
    ASSERT_EQ(symlink("in.ppm", (folder + "/output.ppm.fedcba98.tmp").c_str()), 0);
    // The live run is stood in for by a child holding the lock.
    bool locked = false;
    harness::Result r;
    {
        const harness::LockHolder holder(folder + "/" + held, harness::Lock::flock);
        locked = holder.locked();
        r = harness::run(GetParam(), "in.ppm\n", {}, harness::in_folder(folder));
    }
    ASSERT_TRUE(locked);
    EXPECT_EQ(r.out, generated);
    EXPECT_EQ(r.files.count(left), 0u) << "the abandoned file is still there";
    for (const std::string& n : {held, like, upper})
        EXPECT_EQ(r.files.count(n), 1u) << n << " was removed";
    if (geteuid() == 0) {
        EXPECT_EQ(r.files.count(theirs), 1u) << "another user's file was removed";
    }
    EXPECT_TRUE(S_ISLNK(stat_of(folder + "/output.ppm.fedcba98.tmp").st_mode));
    EXPECT_EQ(r.files.at("output.ppm"), "P2\n1 1\n255\n18 ");
}

// The tidy takes exactly the names the program makes: "output.ppm.", eight
// of the characters 0-9 and a-f, ".tmp". A name that differs from one in a
// single character, one such names never hold, is another file, and stays.
TEST_P(Abandoned, OnlyTheExactNamesGo)
{
    const struct {
        const char* name;
        bool removed;
    } names[] = {
        {"output.ppm.01234567.tmp", true},
        {"output.ppm.89abcdef.tmp", true},
        {"output.ppm.:1234567.tmp", false},   // ':' follows '9'
        {"output.ppm.0123`567.tmp", false},   // '`' comes just before 'a'
        {"output.ppm.0123456g.tmp", false},   // 'g' follows 'f'
        {"output.ppm.A1234567.tmp", false},   // a digit of hexadecimal, in capitals
        {"output.ppm.0123456F.tmp", false},
        {"output.ppm.0123@567.tmp", false},   // '@' comes just before 'A'
        {"output.ppm.012 4567.tmp", false},
        {"output.ppm.0123456\xe6.tmp", false},  // a byte past ASCII
        {"output.ppm.0123456.tmp", false},    // seven
        {"output.ppm.012345678.tmp", false},  // nine
        {"output.ppm-01234567.tmp", false},
        {"output.ppn.01234567.tmp", false},
        {"Output.ppm.01234567.tmp", false},
        {"aoutput.ppm.01234567.tmp", false},
        {"output.ppm.01234567.tmq", false},
        {"output.ppm.01234567_tmp", false},
        {"output.ppm.01234567.TMP", false},
        {"output.ppm.01234567.tmp~", false},
    };
    const std::string folder = harness::scratch_folder();
    harness::write_file(folder + "/in.ppm", "P3 1 1 255 10 20 30");
    harness::write_file(folder + "/output.ppm", earlier);
    for (const auto& n : names)
        harness::write_file(folder + "/" + n.name, "part of a graymap");
    const harness::Result r = harness::run(GetParam(), "in.ppm\n", {}, harness::in_folder(folder));
    EXPECT_EQ(r.out, generated);
    for (const auto& n : names)
        EXPECT_EQ(r.files.count(n.name), n.removed ? 0u : 1u)
            << harness::escaped(n.name) << (n.removed ? " stayed" : " was removed");
}

INSTANTIATE_TEST_SUITE_P(Builds, Abandoned, testing::Values(GRAYCONV, GRAYCONV_NAMED),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.index == 0 ? "program" : "named_file");
                         });

// On ext4 the moment an unnamed graymap has a second name before it replaces
// an earlier output.ppm used to last milliseconds. A SIGKILL sent the moment
// that name appears may still leave it (it did nearly always before); the
// next run then removes it, and the folder holds only output.ppm.
TEST(SecondName, KilledAsItAppearsOnExt4)
{
    Ext4 fs(64);
    if (!fs.why_not.empty())
        GTEST_SKIP() << fs.why_not;
    const std::string p3 = image(1000, 1000);
    harness::write_file(fs.folder + "/in.ppm", p3);
    harness::write_file(fs.folder + "/small.ppm", "P3 1 1 255 10 20 30");
    int left = 0;
    for (int round = 0; round < 5; ++round) {
        harness::write_file(fs.folder + "/output.ppm", p3.substr(0, 3000000));
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, fs.folder.c_str(), IN_CREATE), 0);
        harness::Process run = launch("exec " + harness::quoted(GRAYCONV), fs.folder, typed("in.ppm\n"));
        bool killed = false;
        while (!killed) {
            pollfd e{watch, POLLIN, 0};
            if (poll(&e, 1, 30000) != 1)
                break;
            alignas(inotify_event) char events[4096];
            const ssize_t got = read(watch, events, sizeof events);
            for (ssize_t at = 0; got > 0 && at < got && !killed;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(events + at);
                if (ev->len > 0 && is_temporary(ev->name)) {
                    run.signal(SIGKILL);
                    killed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        close(watch);
        EXPECT_TRUE(killed) << "no second name was seen";
        run.wait_for(bounded);
        for (const auto& entry : harness::read_folder(fs.folder))
            if (is_temporary(entry.first)) {
                ++left;
                break;
            }
        const harness::Result r =
            harness::run(GRAYCONV, "small.ppm\n", {}, harness::in_folder(fs.folder));
        EXPECT_EQ(r.status, 0);
        for (const auto& entry : r.files)
            EXPECT_FALSE(is_temporary(entry.first)) << entry.first << " left after the next run";
    }
    std::printf("runs that left a second name, killed the moment it appeared: %d of 5\n", left);
}

// ---- The commit, one system call at a time -------------------------------

// What run_stepped() saw of a run.
struct Stepped {
    bool traced = false;  // false: the system let the test trace no program
    int status = -1;
    std::string out;  // what the run printed, its prompt included
};

// Runs program (its words, which may exec it from a shell) in folder with
// typed on its standard input, and from the moment it has asked for the
// name, stops it at the entry of each system
// call it makes (traced with ptrace, the one place of this file that does):
// there at_stop(pid) is called, and once that returns false the run goes on
// untraced to its end. Only where the tests run natively: an emulator
// (qemu-user) lets no program be traced.
Stepped run_stepped(const std::vector<std::string>& program, const std::string& folder,
                    const std::string& typed, const std::function<bool(pid_t)>& at_stop)
{
    Stepped seen;
    int name[2], said[2];
    if (pipe2(name, O_CLOEXEC) != 0 || pipe2(said, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make pipes");
    harness::Process run(program, harness::start_in(folder, harness::from_fd(name[0]),
                                                    harness::from_fd(said[1])));
    close(name[0]);
    close(said[1]);
    std::string prompt(harness::text::gray_prompt.size(), '\0');
    pollfd ready{said[0], POLLIN, 0};
    const bool asked = poll(&ready, 1, 30000) == 1 &&
                       read(said[0], &prompt[0], prompt.size()) == static_cast<ssize_t>(prompt.size());
    const pid_t pid = run.pid();
    const auto options = static_cast<std::intptr_t>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int status = 0;
    seen.traced = asked && ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(options)) == 0 &&
                  ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0 &&
                  waitpid(pid, &status, 0) == pid;
    const bool typed_all = write(name[1], typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
    close(name[1]);
    std::optional<int> ended;
    std::intptr_t deliver = 0;
    while (seen.traced && typed_all) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(deliver)) != 0 ||
            waitpid(pid, &status, 0) != pid)
            break;
        deliver = 0;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            ended = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info{};
            const bool entry =
                ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) > 0 &&
                info.op == PTRACE_SYSCALL_INFO_ENTRY;
            if (entry && !at_stop(pid)) {
                ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                break;
            }
        } else if (status >> 16 == 0) {
            deliver = WSTOPSIG(status);  // a signal for the run, passed on
        }
    }
    seen.status = ended ? *ended : run.wait_for(bounded);
    seen.out = asked ? prompt : "";
    char buf[4096];
    ssize_t got;
    while ((got = read(said[0], buf, sizeof buf)) > 0)
        seen.out.append(buf, static_cast<std::size_t>(got));
    close(said[0]);
    return seen;
}

#define REQUIRE_TRACING()                                                                  \
    do {                                                                                   \
        if (harness::emulated())                                                           \
            GTEST_SKIP() << "no program can be traced (ptrace) under " << harness::emulator(); \
    } while (false)

// A signal that comes once the graymap has its second name beside an
// earlier output.ppm, but before the rename, is in time: the run ends as
// that signal ends it, the second name removed and output.ppm as it was.
// The signal is sent at the first system call the run makes after the name
// appears.
TEST(SecondName, SignalBeforeTheRenameLeavesTheEarlierFile)
{
    REQUIRE_TRACING();
    const std::string p3 = image(40, 30);
    const std::string folder = harness::scratch_folder();
    harness::write_file(folder + "/in.ppm", p3);
    harness::write_file(folder + "/output.ppm", earlier);
    bool sent = false;
    std::string then;  // output.ppm when the signal was sent
    const Stepped r = run_stepped({GRAYCONV}, folder, "in.ppm\n", [&](pid_t pid) {
        if (temporaries(folder).empty())
            return true;
        then = harness::read_file(folder + "/output.ppm");
        kill(pid, SIGTERM);
        sent = true;
        return false;
    });
    if (!r.traced)
        GTEST_SKIP() << "the system lets this test trace no program (ptrace)";
    ASSERT_TRUE(sent) << "the graymap never had a second name";
    EXPECT_EQ(then, earlier) << "the second name was seen only after the rename";
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.out, harness::text::gray_prompt);
    EXPECT_EQ(harness::read_folder(folder),
              (harness::Files{{"in.ppm", p3}, {"output.ppm", earlier}}));
}

// Sent while the copy in place into another user's output.ppm is stopped
// after its first bytes, each signal waits for the copy on every thread:
// the run ends as the success it is, output.ppm whole. Before, a SIGXFSZ
// was taken by the writer thread, which let it through, and cut the copy.
TEST(TooLate, SignalWhileTheCopyInPlaceIsStopped)
{
    REQUIRE_TRACING();
    REQUIRE_NOBODY();
    const std::string p3 = image(1200, 1200);  // large enough for a writer thread
    const std::string whole = graymap_of(p3);
    for (const Signal& s : every_kind()) {
        const std::string folder = sticky_folder(p3);
        const std::string out = folder + "/output.ppm";
        bool sent = false;
        const Stepped r = run_stepped(harness::shell_words("exec " + harness::as_nobody(GRAYCONV)),
                                      folder, "in.ppm\n", [&](pid_t pid) {
                                          if (stat_of(out).st_size ==
                                              static_cast<off_t>(earlier.size()))
                                              return true;
                                          kill(pid, s.number);
                                          sent = true;
                                          return false;
                                      });
        if (!r.traced)
            GTEST_SKIP() << "the system lets this test trace no program (ptrace)";
        EXPECT_TRUE(sent) << s.name << ": the copy was never seen";
        EXPECT_EQ(r.status, 0) << s.name;
        EXPECT_EQ(r.out, generated) << s.name;
        EXPECT_TRUE(harness::read_file(out) == whole) << s.name << ": output.ppm is not whole";
        EXPECT_EQ(harness::read_folder(folder).size(), 2u) << s.name << ": stray files";
        remove_folder(folder);
    }
}

// Each run tidies the files killed runs left; it must never take a live
// run's for one. Here, from the moment a run's temporary file holds the
// whole graymap under its temporary name until it is renamed over an
// earlier output.ppm, another run is made in the same folder at the entry
// of each system call the first makes: each of them ends well, and so does
// the first, its graymap in place, with no file left beside it. Before, the
// first run closed its file, and so let go of its lock, before the rename:
// the run made in that moment removed the file, and the first one failed.
class CommitMoments : public testing::TestWithParam<const char*> {};

TEST_P(CommitMoments, AnotherRunAtEachMomentLeavesTheFileAlone)
{
    REQUIRE_TRACING();
    const std::string mine = "P3 1 1 255 10 20 30";
    const std::string theirs = "P3 1 1 255 0 0 0";
    const std::string whole = "P2\n1 1\n255\n18 ";
    const std::string folder = harness::scratch_folder();
    harness::write_file(folder + "/in.ppm", mine);
    harness::write_file(folder + "/other.ppm", theirs);
    harness::write_file(folder + "/output.ppm", earlier);
    int others = 0;
    std::vector<std::string> failed;
    bool named = false;
    const Stepped r = run_stepped({GetParam()}, folder, "in.ppm\n", [&](pid_t) {
        const std::vector<std::string> names = temporaries(folder);
        if (names.empty())
            return !named;  // renamed: the run goes on alone
        if (stat_of(folder + "/" + names[0]).st_size != static_cast<off_t>(whole.size()))
            return true;
        named = true;
        const harness::Result other =
            harness::run(GetParam(), "other.ppm\n", {}, harness::in_folder(folder));
        ++others;
        if (other.status != 0)
            failed.push_back(std::to_string(others) + ": " + other.out);
        return true;
    });
    if (!r.traced)
        GTEST_SKIP() << "the system lets this test trace no program (ptrace)";
    ASSERT_TRUE(named) << "the whole graymap was never seen under a temporary name";
    EXPECT_EQ(r.status, 0) << "after " << others << " other runs";
    EXPECT_EQ(r.out, generated);
    EXPECT_EQ(failed, std::vector<std::string>{});
    EXPECT_EQ(harness::read_folder(folder),
              (harness::Files{{"in.ppm", mine}, {"other.ppm", theirs}, {"output.ppm", whole}}));
}

INSTANTIATE_TEST_SUITE_P(Builds, CommitMoments, testing::Values(GRAYCONV, GRAYCONV_NAMED),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.index == 0 ? "program" : "named_file");
                         });

// ---- Many runs at once ------------------------------------------------------

// Many runs at once in one folder, over an earlier output.ppm, on tmpfs
// (/dev/shm) and in the test's own folder: every run ends well, output.ppm
// ends whole from one of them, and no file is left beside it. Before, now
// and then one run's tidy removed another's temporary file in the moment it
// was unlocked before its rename, and that run failed.
struct ManyRuns {
    const char* name;
    const char* program;
    bool on_tmpfs;
};

void PrintTo(const ManyRuns& row, std::ostream* os) { *os << row.name; }

class ManyRunsAtOnce : public testing::TestWithParam<ManyRuns> {};

TEST_P(ManyRunsAtOnce, EachEndsWellAndOutputIsWhole)
{
    const ManyRuns& c = GetParam();
    std::string folder = harness::scratch_folder();
    if (c.on_tmpfs) {
        char pattern[] = "/dev/shm/p3-runs-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            GTEST_SKIP() << "no tmpfs at /dev/shm: " << std::strerror(errno);
        folder = pattern;
    }
    // Sixteen runners, each converting an image of its own, run after run;
    // fewer runs under an emulator, where each starts slowly.
    constexpr int runners = 16;
    const int runs = harness::emulated() ? 20 : 80;
    std::set<std::string> wanted;
    for (int i = 0; i < runners; ++i) {
        const std::string p3 = harness::image(8, 8, harness::counting_from(10u * unsigned(i)));
        harness::write_file(folder + "/in" + std::to_string(i) + ".ppm", p3);
        wanted.insert(graymap_of(p3));
    }
    harness::write_file(folder + "/output.ppm", earlier);
    const harness::Result r = harness::shell(
        "w=0; while [ $w -lt " + std::to_string(runners) + " ]; do "
        "( i=0; while [ $i -lt " + std::to_string(runs) + " ]; do "
        "echo in$w.ppm | " + harness::quoted(c.program) + " > /dev/null; echo $?; i=$((i+1)); "
        "done ) & w=$((w+1)); done; wait",
        "", {}, harness::in_folder(folder));
    int ended = 0;
    int failed = 0;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
        ++ended;
        failed += r.out.compare(at, 2, "0\n") != 0;
    }
    EXPECT_EQ(ended, runners * runs);
    EXPECT_EQ(failed, 0) << "runs that failed, of " << ended;
    const harness::Files files = harness::read_folder(folder);
    EXPECT_EQ(wanted.count(files.count("output.ppm") ? files.at("output.ppm") : ""), 1u)
        << "output.ppm is not whole";
    for (const auto& entry : files)
        EXPECT_TRUE(entry.first == "output.ppm" || entry.first.rfind("in", 0) == 0)
            << entry.first << " left behind";
    if (c.on_tmpfs)
        remove_folder(folder);
}

const ManyRuns many_runs[] = {
    {"program_on_tmpfs", GRAYCONV, true},
    {"named_file_on_tmpfs", GRAYCONV_NAMED, true},
    {"program", GRAYCONV, false},
    {"named_file", GRAYCONV_NAMED, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, ManyRunsAtOnce, testing::ValuesIn(many_runs),
                         [](const testing::TestParamInfo<ManyRuns>& row) {
                             return std::string(row.param.name);
                         });

// ---- Room given back after a failed reserve -----------------------------

// On a nearly full ext4, the room for an in-place copy cannot be reserved:
// the run fails and output.ppm is as it was. ext4 keeps what a failed
// reserve had taken, past the file's end, charged to its owner; the run
// gives it back, so the file and the disk hold what they held before.
TEST(Reserve, FailedReserveGivesTheRoomBack)
{
    REQUIRE_NOBODY();
    Ext4 fs(16);
    if (!fs.why_not.empty())
        GTEST_SKIP() << fs.why_not;
    const std::string p3 = image(500, 500);
    const std::size_t graymap = graymap_of(p3).size();
    const std::string inputs = sticky_folder(p3);  // readable by nobody
    ASSERT_EQ(chmod(fs.folder.c_str(), 01777), 0);
    const std::string out = fs.folder + "/output.ppm";
    harness::write_file(out, earlier);
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(chown(out.c_str(), 12345, 0), 0);
    // Room for the temporary file, and half as much again.
    struct statvfs vfs {};
    ASSERT_EQ(statvfs(fs.folder.c_str(), &vfs), 0);
    const unsigned long long avail = vfs.f_bavail * vfs.f_frsize;
    const unsigned long long fill = avail - graymap * 3 / 2;
    ASSERT_EQ(harness::shell("fallocate -l " + std::to_string(fill) + " " +
                                 harness::quoted(fs.folder + "/filler"),
                             "")
                  .status,
              0);
    ASSERT_EQ(statvfs(fs.folder.c_str(), &vfs), 0);
    const unsigned long long free_before = vfs.f_bfree;
    const blkcnt_t blocks_before = stat_of(out).st_blocks;
    const harness::Result r = harness::shell("exec " + harness::as_nobody(GRAYCONV),
                                             inputs + "/in.ppm\n", {},
                                             harness::in_folder(fs.folder));
    ASSERT_EQ(statvfs(fs.folder.c_str(), &vfs), 0);
    remove_folder(inputs);
    EXPECT_EQ(r.out, unwritable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(harness::read_file(out), earlier);
    // Within a few blocks of ext4's own (an extent tree may stay deeper);
    // a failed reserve had kept hundreds.
    EXPECT_LE(stat_of(out).st_blocks, blocks_before + 16) << "room kept past output.ppm's end";
    EXPECT_GE(vfs.f_bfree + 8, free_before) << "the disk did not get its room back";
    EXPECT_EQ(r.files.size(), 2u) << "stray files";
}

// ---- A lock held by a reader ---------------------------------------------

// Any process that may read output.ppm may lock it. The in-place run waits
// for it a bounded time (5 s), then fails with output.ppm as it was. Before,
// it waited for ever.
TEST(Lock, ReaderHoldingALockIsWaitedForABoundedTime)
{
    REQUIRE_NOBODY();
    const std::string folder = sticky_folder("P3 1 1 255 10 20 30");
    const std::string out = folder + "/output.ppm";
    const harness::LockHolder holder(out, harness::Lock::read);
    const bool locked = holder.locked();
    const std::string said = harness::scratch_folder() + "/said";
    const auto start = Clock::now();
    int status = -1;
    {
        harness::Process run = launch("exec " + harness::as_nobody(GRAYCONV), folder,
                                      typed("in.ppm\n"), harness::from_file(said));
        status = run.wait_for(std::chrono::seconds(20));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // While it waits, the signals still end the run, output.ppm as it was.
    int stopped = -1;
    {
        harness::Process run =
            launch("exec " + harness::as_nobody(GRAYCONV), folder, typed("in.ppm\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        run.signal(SIGTERM);
        stopped = run.wait_for(std::chrono::seconds(20));
    }
    ASSERT_TRUE(locked);
    EXPECT_EQ(status, 1) << "still waiting after 20 s";
    EXPECT_EQ(harness::read_file(said), unwritable);
    EXPECT_EQ(harness::read_file(out), earlier);
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 15.0);
    EXPECT_EQ(stopped, 128 + SIGTERM) << "SIGTERM while waiting for the lock";
    EXPECT_EQ(harness::read_file(out), earlier);
    EXPECT_EQ(harness::read_folder(folder).size(), 2u) << "stray files";
    remove_folder(folder);
}

// ---- A small stack --------------------------------------------------------

// At ulimit -s 32, as wc and ls manage, both programs run every path.
TEST(SmallStack, EveryPathRunsAt32KiB)
{
    if (sanitized || harness::emulated())
        GTEST_SKIP() << "the stack of a sanitizer or an emulator is not the program's";
    const std::string big = image(600, 600);  // large enough for threads
    const std::string small = "P3 1 1 255 10 20 30";
    std::string wave(44, '\0');
    std::memcpy(&wave[0], "RIFF", 4);
    const struct {
        const char* what;
        const char* program;
        std::string typed;
        int status;
    } cases[] = {
        {"a small image", GRAYCONV, "small.ppm\n", 0},
        {"a large image on every core", GRAYCONV, "big.ppm\n", 0},
        {"no magic", GRAYCONV, "wave.wav\n", 1},
        {"a missing file", GRAYCONV, "missing\n", 1},
        {"no name", GRAYCONV, "", 1},
        {"a name too long", GRAYCONV, std::string(5000, 'n') + "\n", 1},
        {"a header", WAVHEADER, "wave.wav\n", 0},
        {"a missing header", WAVHEADER, "missing\n", 1},
    };
    for (const auto& c : cases) {
        const harness::Result r = harness::shell(
            "ulimit -s 32 && exec " + harness::quoted(c.program), c.typed,
            {{"big.ppm", big}, {"small.ppm", small}, {"wave.wav", wave}});
        EXPECT_EQ(r.status, c.status) << c.what;
    }
    if (const auto why = harness::without_nobody())
        GTEST_SKIP() << "the copy in place: " << *why;
    const std::string folder = sticky_folder(big);
    const harness::Result r = harness::shell("ulimit -s 32 && exec " + harness::as_nobody(GRAYCONV),
                                             "in.ppm\n", {}, harness::in_folder(folder));
    EXPECT_EQ(r.status, 0) << "the copy in place";
    EXPECT_EQ(r.out, generated);
    remove_folder(folder);
}

// ---- The rest of a typed line ---------------------------------------------

// Runs program with a pseudo-terminal as its standard input, on which typed
// was typed (in the terminal's usual line mode) before it started; returns
// what the program left unread.
std::string left_on_terminal(const char* program, const std::string& typed,
                             const harness::Files& files, int& status)
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios mode{};
    tcgetattr(slave, &mode);
    mode.c_lflag |= ICANON;
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &mode);
    const std::string folder = harness::scratch_folder();
    for (const auto& [name, bytes] : files)
        harness::write_file(folder + "/" + name, bytes);
    if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
        throw std::runtime_error("cannot type on the terminal");
    {
        harness::Process run = launch("exec " + harness::quoted(program), folder,
                                      harness::from_fd(slave));
        status = run.wait_for(bounded);
    }
    // What is left: whole lines, read without waiting.
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    std::string left;
    char buf[256];
    ssize_t got;
    while ((got = read(slave, buf, sizeof buf)) > 0)
        left.append(buf, static_cast<std::size_t>(got));
    close(slave);
    close(master);
    return left;
}

// At a terminal, what follows the name on its line belongs to the answer
// and is read with it: before, " touch LEFTOVER" was left for the shell to
// run. A line typed ahead after the name's line stays for the shell.
TEST(Terminal, RestOfTheTypedLineIsRead)
{
    if (!harness::terminals_available())
        GTEST_SKIP() << "no pseudo-terminal here";
    std::string wave(44, '\0');
    const harness::Files files = {{"in.ppm", "P3 1 1 255 10 20 30"}, {"in.wav", wave}};
    const struct {
        const char* what;
        const char* program;
        std::string typed;
        std::string left;
    } cases[] = {
        {"grayconv, words after the name", GRAYCONV, "in.ppm touch LEFTOVER\n", ""},
        {"wavheader, words after the name", WAVHEADER, "in.wav touch LEFTOVER\n", ""},
        {"grayconv, blanks and a tab after the name", GRAYCONV, "in.ppm  \t x\n", ""},
        {"grayconv, a refused name", GRAYCONV, std::string("in\0ppm touch LEFTOVER\n", 22), ""},
        {"grayconv, a line typed ahead", GRAYCONV, "in.ppm\nls\n", "ls\n"},
        {"wavheader, a line typed ahead after words", WAVHEADER, "in.wav x y\nls\n", "ls\n"},
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string left = left_on_terminal(c.program, c.typed, files, status);
        EXPECT_EQ(harness::escaped(left), harness::escaped(c.left)) << c.what;
        EXPECT_NE(status, -1) << c.what << ": did not end";
    }
}

// ---- A lone CR as the first byte ------------------------------------------

// The first magic byte may be anything but LF: a lone CR there is taken as
// any other byte, and LF ends the magic early.
TEST(Magic, FirstByteCarriageReturnIsAnyByte)
{
    harness::Result r = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", "\r3 1 1 255 1 2 3\n"}});
    EXPECT_EQ(r.out, generated);
    EXPECT_EQ(r.files["output.ppm"], "P2\n1 1\n255\n1 ");
    r = harness::run(GRAYCONV, "in.ppm\n", {{"in.ppm", "\n3 1 1 255 1 2 3\n"}});
    EXPECT_EQ(r.out, "input file name: Magic Number P3 expected!");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
