// grayconv's output file under pressure: signals while the temporary file
// exists, a disk that fills under an endless input, and an earlier
// output.ppm whose mode, owner and write protection must be respected.
//
// The endless input is a FIFO that a thread of this test feeds with pixels
// until the program stops reading.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "harness.hpp"

namespace {

const std::string earlier = "P2\n1 1\n255\n7 ";
const std::string unwritable = "input file name: Output file could not be written!";

const std::string huge_header = "P3\n4000000000 4000000000\n255\n";
const std::string pixels = "12 34 56\n";

// Feeds a FIFO with a head and then its body over and over, until the reader
// goes away: by default the header of a huge image and then pixels.
class Feeder {
public:
    explicit Feeder(std::string fifo, std::string head = huge_header,
                    const std::string& body = pixels)
        : fifo_(std::move(fifo)), head_(std::move(head))
    {
        while (body_.size() < 32768)
            body_ += body;
        if (mkfifo(fifo_.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed");
        thread_ = std::thread([this] { feed(); });
    }
    ~Feeder()
    {
        // A run that never opened the FIFO leaves the thread waiting in open:
        // a reader that comes and goes lets it on, to find no reader left.
        while (!done_) {
            const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (reader >= 0)
                close(reader);
        }
        thread_.join();
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    const std::string& name() const { return fifo_; }

private:
    void feed()
    {
        const int fd = open(fifo_.c_str(), O_WRONLY);
        if (fd >= 0) {
            bool reader = write(fd, head_.data(), head_.size()) > 0;
            while (reader)  // EPIPE once the reader is gone
                reader = write(fd, body_.data(), body_.size()) > 0;
            close(fd);
        }
        done_ = true;
    }

    std::string fifo_;
    std::string head_;
    std::string body_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The FIFO stands in a folder of its own: reading the run's folder must
// never open it.
std::string fifo_path() { return harness::scratch_folder() + "/in.ppm"; }

struct Child {
    pid_t pid;
};

struct Start {
    int ignored_signal = 0;     // ignored when the program starts, as under nohup
    rlim_t file_size_limit = 0;  // 0: none
};

// Starts program in folder with name on its standard input.
Child start(const char* program, const std::string& folder, const std::string& name,
            const Start& setup = {})
{
    const std::string stdin_path = harness::scratch_folder() + "/stdin";
    harness::write_file(stdin_path, name + "\n");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int in = open(stdin_path.c_str(), O_RDONLY);
        const int out = open("/dev/null", O_WRONLY);
        if (chdir(folder.c_str()) != 0 || in < 0 || out < 0 || dup2(in, 0) < 0 ||
            dup2(out, 1) < 0)
            _exit(126);
        signal(SIGPIPE, SIG_DFL);  // this test ignores it; the program must not
        if (setup.ignored_signal != 0)
            signal(setup.ignored_signal, SIG_IGN);
        if (setup.file_size_limit != 0) {
            const rlimit limit{setup.file_size_limit, setup.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        alarm(60);  // a hung program is killed
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    return {pid};
}

// Waits for the child; its exit status, or 128 + the signal that ended it.
int finish(Child child)
{
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool is_temporary(const std::string& name)
{
    return name != "output.ppm" && name.rfind("output.ppm.", 0) == 0;
}

// Waits until the program's temporary file exists and has grown.
bool temporary_file_grows(const std::string& folder)
{
    for (int i = 0; i < 1000; ++i) {
        for (const auto& [name, bytes] : harness::read_folder(folder))
            if (is_temporary(name) && bytes.size() > 1000)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class OutputFile : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }  // for the feeder
};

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
        const Child child = start(GetParam(), folder, feeder.name());
        ASSERT_TRUE(temporary_file_grows(folder)) << s.name;
        kill(child.pid, s.number);
        EXPECT_EQ(finish(child), 128 + s.number) << s.name;
        EXPECT_EQ(harness::read_folder(folder), (harness::Files{{"output.ppm", earlier}}))
            << s.name;
    }
}

TEST_P(OutputFile, FileTooLargeRemovesTheTemporaryFile)
{
    const std::string folder = harness::scratch_folder();
    harness::write_file(folder + "/output.ppm", earlier);
    Feeder feeder(fifo_path());
    Start setup;
    setup.file_size_limit = 1 << 20;
    EXPECT_EQ(finish(start(GetParam(), folder, feeder.name(), setup)), 128 + SIGXFSZ);
    EXPECT_EQ(harness::read_folder(folder), (harness::Files{{"output.ppm", earlier}}));
}

// A signal ignored when the program starts stays ignored.
TEST_P(OutputFile, IgnoredHangupStaysIgnored)
{
    const std::string folder = harness::scratch_folder();
    Feeder feeder(fifo_path());
    Start setup;
    setup.ignored_signal = SIGHUP;
    const Child child = start(GetParam(), folder, feeder.name(), setup);
    ASSERT_TRUE(temporary_file_grows(folder));
    kill(child.pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, WNOHANG), 0) << "the run ended on SIGHUP";
    kill(child.pid, SIGTERM);
    EXPECT_EQ(finish(child), 128 + SIGTERM);
    EXPECT_TRUE(harness::read_folder(folder).empty());
}

// The disk fills under an endless input: the first failed write ends the
// run at once, and the earlier output.ppm stays.
TEST_P(OutputFile, FullDiskStopsAnEndlessInput)
{
    const std::string folder = harness::scratch_folder();
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    harness::write_file(folder + "/output.ppm", earlier);
    harness::Result r;
    {
        Feeder feeder(fifo_path());
        r = harness::run(GetParam(), feeder.name() + "\n", {}, harness::in_folder(folder));
    }
    umount(folder.c_str());
    EXPECT_EQ(r.out, unwritable);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (harness::Files{{"output.ppm", earlier}}));
}

std::string build_name(const testing::TestParamInfo<const char*>& param)
{
    return param.index == 0 ? "program" : "test_variant";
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
    EXPECT_EQ(r.out, "input file name: Invalid P3 image data!");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (harness::Files{{"output.ppm", earlier}}));
}

INSTANTIATE_TEST_SUITE_P(Builds, OutputFile, testing::Values(GRAYCONV, GRAYCONV_TINY),
                         build_name);

// The earlier output.ppm, as a user replacing it would expect: the new file
// keeps its permission bits and, where the process may, its owner; a file the
// user could not have written is left alone.

const std::string image = "P3 1 1 255 10 20 30";
const std::string converted = "P2\n1 1\n255\n18 ";

struct Earlier {
    mode_t mode;
    uid_t owner;
    gid_t group;
};

// A folder open to every user, with in.ppm readable by all and an earlier
// output.ppm as given.
std::string shared_folder(const Earlier& e)
{
    char path[] = "/tmp/p3-shared-XXXXXX";
    if (mkdtemp(path) == nullptr || chmod(path, 0777) != 0)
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
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    // 0660 and 0666 hold bits a usual umask takes away from a new file.
    const Earlier cases[] = {{0640, 0, 0},     {0600, 12345, 23456}, {0755, 0, 23456},
                             {0444, 0, 0},     {0660, 0, 23456},     {0666, 12345, 0}};
    for (const Earlier& e : cases) {
        const std::string folder = shared_folder(e);
        harness::Result r =
            harness::run(GRAYCONV, "in.ppm\n", {}, harness::in_folder(folder));
        const struct stat st = stat_of(folder + "/output.ppm");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.files["output.ppm"], converted);
        EXPECT_EQ(st.st_mode & 07777, e.mode);
        EXPECT_EQ(st.st_uid, e.owner);
        EXPECT_EQ(st.st_gid, e.group);
        remove_folder(folder);
    }
}

// Runs grayconv as the unprivileged user "nobody".
harness::Result run_as_nobody(const std::string& folder)
{
    return harness::shell("exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              harness::quoted(GRAYCONV),
                          "in.ppm\n", {}, harness::in_folder(folder));
}

bool nobody_available()
{
    return geteuid() == 0 && getpwuid(65534) != nullptr &&
           harness::shell("command -v setpriv", "").status == 0;
}

TEST(Protection, WhatTheUserCouldNotWriteIsLeftAlone)
{
    if (!nobody_available())
        GTEST_SKIP() << "needs root, setpriv and the user nobody";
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
