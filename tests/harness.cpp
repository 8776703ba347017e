/*
 * Runs the programs under test in scratch folders and collects what they leave behind: output,
 * errors, status, files and peak memory. The main path is run_argv: it writes the input files,
 * starts a Process whose child arranges its three streams before exec, waits for it and reads
 * everything back. Tests that need finer control use the same pieces directly. The remaining
 * helpers build sample images, make bytes readable, hold file locks from a second process and
 * prepare program copies for the user nobody. The choice made by test_the_tiny_build affects later
 * calls of grayconv().
 */
#include "harness.hpp"

#include <fcntl.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace harness {

namespace {

// Every folder of this test process lives under one root, removed at exit.
struct Root {
    std::string path;
    // Atomic, so that threads asking for folders at the same time still get different numbers.
    std::atomic<int> next{0};
    Root()
    {
        // mkdtemp replaces the six X characters in place, which is why it gets a writable string
        // that is copied to path afterwards.
        std::string pattern = (fs::temp_directory_path() / "p3tests-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~Root()
    {
        // The overload that reports through an error code is needed: an exception leaving a
        // destructor would end the whole test process.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

Root& root()
{
    // Built at the first call, which C++ makes safe between threads, and destroyed at normal exit,
    // which removes the folders.
    static Root r;
    return r;
}

// Seconds a run may take before it is taken for a hang and killed.
constexpr unsigned run_limit = 60;

// A pseudo-terminal in raw mode: what is written to its slave side reaches
// the master side unchanged (no \n turned into \r\n).
struct Terminal {
    int master = -1;
    int slave = -1;

    Terminal()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
        termios mode{};
        bool ready = tcgetattr(slave, &mode) == 0;
        if (ready) {
            cfmakeraw(&mode);
            // Both ends close on exec, so a started program does not keep them by accident. The
            // copy that dup2 makes for a standard stream does not inherit that flag and stays
            // open.
            ready = tcsetattr(slave, TCSANOW, &mode) == 0 &&
                    fcntl(master, F_SETFD, FD_CLOEXEC) == 0 &&
                    fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
        }
        if (!ready) {
            // The destructor does not run for an object whose constructor throws, so the two
            // descriptors have to be closed here.
            close_all();
            throw std::runtime_error("cannot set up a pseudo-terminal");
        }
    }
    ~Terminal() { close_all(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void close_all()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
        // Marks both ends as closed, so that a second call, from the destructor for instance,
        // cannot close a number that has since been reused.
        master = slave = -1;
    }

    // Everything written to the slave side until its last holder closes it,
    // when reading the master side fails.
    std::string drain()
    {
        // The test's own slave end must go first: while it is open the test itself counts as a
        // holder, and the read below would never fail. The program must therefore have been
        // started before this is called.
        close(slave);
        slave = -1;
        std::string bytes;
        char buf[4096];
        for (;;) {
            const ssize_t got = read(master, buf, sizeof buf);
            if (got > 0)
                bytes.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                return bytes;
        }
    }
};

}  // namespace

namespace {

// In the child of a Process: stream as descriptor target, or false.
bool set_up(const Stream& stream, int target)
{
    int fd = -1;
    switch (stream.kind) {
    case Stream::closed:
        // A target that was not open to begin with already is what was asked for, hence EBADF
        // counts as success.
        return close(target) == 0 || errno == EBADF;
    case Stream::descriptor:
        return stream.fd == target || dup2(stream.fd, target) == target;
    case Stream::null:
        fd = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        break;
    case Stream::file:
        fd = target == 0 ? open(stream.path.c_str(), O_RDONLY)
                         : open(stream.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
    }
    if (fd < 0)
        return false;
    // open returns the lowest free number, which may be the target itself. Going on would make
    // dup2 do nothing and the close after it would shut the stream just opened.
    if (fd == target)
        return true;
    // With standard input closed, the file opened for target 1 gets number 0. It is copied to 1
    // and 0 is closed again, so standard input really stays closed.
    const bool moved = dup2(fd, target) == target;
    close(fd);
    return moved;
}

// Folds both ways of ending into one number, as a shell does: exit 1 gives 1, a kill by SIGKILL
// (9) gives 137.
int status_of(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// The first word must be a path, since execv does not search PATH. The parent returns right after
// the fork; a failure in the child shows as its exit status, 126 when the set-up fails and 127
// when exec does.
Process::Process(const std::vector<std::string>& argv, const Start& start)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ != 0)
        return;
    setpgid(0, 0);  // its own group, killed whole by the destructor
    // A descriptor of the test that is to become a standard stream is moved
    // above them first, so that setting up one stream cannot close another.
    Stream streams[3] = {start.in, start.out, start.err};
    for (Stream& stream : streams)
        if (stream.kind == Stream::descriptor && stream.fd >= 0 && stream.fd <= 2) {
            // F_DUPFD picks the lowest free number from 3 upwards, out of reach of the three
            // targets.
            stream.fd = fcntl(stream.fd, F_DUPFD, 3);
            if (stream.fd < 0)
                _exit(126);
        }
    // Comes before the streams are opened, so relative stream paths, like a relative program path,
    // are resolved from the new folder.
    if (!start.folder.empty() && chdir(start.folder.c_str()) != 0)
        _exit(126);
    for (int target = 0; target < 3; ++target)
        if (!set_up(streams[target], target))
            _exit(126);
    // Every other descriptor of the test stays out of the program, so that
    // a pipe's ends are held only where the test means them to be.
    // In one call where the C library has it: under an emulator, each of a
    // thousand calls costs.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (close_range(3, ~0U, 0) != 0)
#endif
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across exec, so the program starts with it ignored. This
    // follows the reset of SIGPIPE so that SIGPIPE itself can be the one ignored.
    if (start.ignored_signal != 0)
        ::signal(start.ignored_signal, SIG_IGN);
    // The limit survives exec. A write beyond it raises SIGXFSZ, or fails with EFBIG if that
    // signal is ignored.
    if (start.file_size_limit != 0) {
        const rlimit limit{start.file_size_limit, start.file_size_limit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
    }
    alarm(run_limit);  // survives exec: a hung program is killed
    execv(args[0], args.data());
    // _exit and not exit: the latter would run the test's own destructors in the child and delete
    // the scratch root that the parent is still using.
    _exit(127);
}

Process::~Process()
{
    if (pid_ > 0) {
        // The group does not exist until the child has run setpgid, so the process is also killed
        // by its own number. The wait below then reaps it.
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

bool Process::running() const
{
    // WNOWAIT leaves an ended process to be reaped, so wait() can still fetch its status. The
    // structure starts zeroed, and si_pid stays 0 as long as the process has not ended.
    siginfo_t info{};
    return pid_ > 0 &&
           waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

void Process::signal(int number) const
{
    if (pid_ > 0)
        kill(pid_, number);
}

// May be called once: afterwards the number is forgotten, so that neither signal() nor the
// destructor can hit an unrelated process that was given the same number. wait4 is used because it
// also reports the peak memory, in KiB on Linux.
int Process::wait()
{
    if (pid_ <= 0)
        throw std::logic_error("waited for a process twice");
    int status = 0;
    rusage usage{};
    while (wait4(pid_, &status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    pid_ = -1;
    peak_kib_ = usage.ru_maxrss;
    return status_of(status);
}

// Returns -1 when time runs out and keeps the process, so the caller may wait again or signal it.
// The state is looked at before the clock, so a limit of zero still checks once. Peak memory is
// recorded by wait() alone.
int Process::wait_for(std::chrono::milliseconds limit)
{
    if (pid_ <= 0)
        throw std::logic_error("waited for a process twice");
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            pid_ = -1;
            return status_of(status);
        }
        if (got < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() >= end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string scratch_folder()
{
    Root& r = root();
    std::string folder = r.path + "/" + std::to_string(r.next++);
    fs::create_directory(folder);
    return folder;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out errors, such as a full disk, that would pass unnoticed if the
    // destructor did the last write.
    if (!f.flush())
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened gives an empty string, the same as an empty file. Where the
// difference matters, look for the name in read_folder().
std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Does not descend: a subfolder becomes a name with a slash and no bytes, such as "output.ppm/",
// so it cannot be mistaken for an empty file.
Files read_folder(const std::string& folder)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory())
            files[name + "/"] = "";
        else
            files[name] = read_file(entry.path().string());
    }
    return files;
}

Result run_argv(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                const Files& files, const Options& options)
{
    // The streams live beside the working folder, so they never show up in it.
    const std::string base = scratch_folder();
    // A folder named in the options belongs to the caller: it must exist, keeps what it held apart
    // from files overwritten by name, and outlives the run. The default one goes with base at the
    // end.
    const std::string folder = options.folder.empty() ? base + "/work" : options.folder;
    if (options.folder.empty())
        fs::create_directory(folder);
    for (const auto& [name, bytes] : files)
        write_file(folder + "/" + name, bytes);
    write_file(base + "/stdin", stdin_bytes);
    const std::string out = options.stdout_path.value_or(base + "/stdout");

    Result result;
    std::optional<Terminal> terminal;
    if (options.terminal)
        terminal.emplace();
    {
        Start start;
        start.folder = folder;
        start.in = options.close_stdin ? closed_stream() : from_file(base + "/stdin");
        start.out = terminal ? from_fd(terminal->slave) : from_file(out);
        start.err = from_file(base + "/stderr");
        Process process(argv, start);
        // The terminal has to be emptied before waiting. Its buffer is small, so a program with
        // more to say would block on a write while the test blocked on its end.
        if (terminal)
            result.out = terminal->drain();
        result.status = process.wait();
        result.peak_kib = process.peak_kib();
    }
    // A path chosen by the caller may be a device such as /dev/full, so it is not read back and
    // the output stays empty.
    if (!options.stdout_path && !options.terminal)
        result.out = read_file(out);
    result.err = read_file(base + "/stderr");
    result.files = read_folder(folder);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return result;
}

namespace {
bool tiny_build = false;
}  // namespace

const char* grayconv() { return tiny_build ? GRAYCONV_TINY_PATH : GRAYCONV_PATH; }
const char* grayconv_tiny() { return GRAYCONV_TINY_PATH; }
const char* grayconv_named() { return GRAYCONV_NAMED_PATH; }
const char* wavheader() { return WAVHEADER_PATH; }
bool tiny() { return tiny_build; }
void test_the_tiny_build() { tiny_build = true; }

// The emulator's command, from the build; empty for a native build.
const char* emulator()
{
    return EMULATOR;
}

bool emulated()
{
    return emulator()[0] != '\0';
}

bool terminals_available()
{
    try {
        Terminal terminal;
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// Single quotes cannot be escaped inside single quotes, so each one closes the word, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& word)
{
    std::string s = "'";
    for (char c : word)
        s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

// Doubling the backslash keeps the result unambiguous, so two escaped texts are equal exactly when
// their bytes are. A line end is shown as \n and also breaks the line, which lets a failure be
// reported line by line.
std::string escaped(const std::string& bytes)
{
    std::string s;
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            s += "\\n\n";
        } else if (c == '\\') {
            s += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

bool set_non_blocking(int fd)
{
    // F_SETFL replaces the whole set of flags, so the present ones are read and kept. The flag
    // belongs to the open file, so duplicates of the descriptor become non-blocking too.
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// One write may take only part of the bytes, hence the loop. False can mean that some bytes did go
// out; a full pipe in non-blocking mode ends it that way as well.
bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::string image(unsigned width, unsigned height, const Samples& samples)
{
    const std::uint64_t count = std::uint64_t{width} * height * 3;
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    std::string p3;
    p3.reserve(static_cast<std::size_t>(count * 5 + 64));
    switch (samples.kind) {
    case Samples::counting:
        p3 = "P3\n" + size + "\n255\n";
        for (std::uint64_t i = 0; i < count; ++i)
            p3 += std::to_string((samples.from + i) % 256) + (i % 12 == 11 ? "\n" : " ");
        break;
    case Samples::scattered: {
        p3 = "P3\n" + size + "\n255\n";
        std::uint32_t x = samples.from;
        for (std::uint64_t i = 0; i < count; ++i) {
            x = x * 1103515245u + 12345u;
            // The low bits of such a generator repeat after a short cycle, so the sample is taken
            // from bits 16 to 23. The multiplication above wraps at 32 bits by design of unsigned
            // arithmetic.
            p3 += std::to_string((x >> 16) % 256);
            p3 += i % 15 == 14 ? '\n' : ' ';
        }
        break;
    }
    case Samples::rough: {
        // Mostly small numbers, one in eight up to 65535; now and then a
        // comment or a line end between them.
        std::mt19937 rng(samples.from);
        p3 = "P3\r\n# large\r\n" + size + "\r\n65535\r\n";
        for (std::uint64_t i = 0; i < count; ++i) {
            const unsigned v = rng() % 8 == 0 ? rng() % 65536 : rng() % 256;
            p3 += std::to_string(v);
            switch (rng() % 16) {
            case 0:
                p3 += " # a comment 1 2 3\r\n";
                break;
            case 1:
                p3 += "\n";
                break;
            default:
                p3 += ' ';
            }
        }
        break;
    }
    }
    return p3;
}

std::optional<std::string> without_root()
{
    if (geteuid() != 0)
        return "needs root (run the suite as root to include this test)";
    return std::nullopt;
}

// Answers with the first need that is not met, or nothing when the test can run.
std::optional<std::string> without_nobody()
{
    if (auto why = without_root())
        return why;
    if (getpwuid(65534) == nullptr)
        return "needs the user nobody (65534)";
    if (shell("command -v setpriv", "").status != 0)
        return "needs setpriv, to run a program as the user nobody";
    struct statvfs tmp {};
    if (statvfs("/tmp", &tmp) != 0 || (tmp.f_flag & ST_NOEXEC) != 0)
        return "needs a /tmp that allows programs to run, for the copies run as nobody";
    return std::nullopt;
}

namespace {

// The folder every user may enter that holds the copies of as_nobody().
struct Shared {
    std::string path;
    std::map<std::string, std::string> copies;  // program -> its command
    Shared()
    {
        // mkdtemp makes a folder that its owner alone may enter, so the mode is widened. The
        // scratch root keeps the narrow mode, which is why the copies cannot live there.
        char pattern[] = "/tmp/p3-programs-XXXXXX";
        if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0)
            throw std::runtime_error("cannot make a folder for program copies");
        path = pattern;
    }
    ~Shared()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The words of a script "exec 'w1' 'w2' ... 'program' "$@"" as the build
// writes them for a cross build (tests/CMakeLists.txt, program_runner):
// the emulator's words and then the program.
std::vector<std::string> words_of_runner(const std::string& script)
{
    // For exec '/bin/emu' '/b/prog' "$@" the result is the two quoted words; the double quote ends
    // the loop. A quote that never closes gives an empty list.
    std::vector<std::string> words;
    const std::size_t exec = script.find("exec ");
    if (exec == std::string::npos)
        return words;
    std::size_t at = exec + 5;
    while (at < script.size() && script[at] == '\'') {
        std::string word;
        for (;;) {
            const std::size_t close = script.find('\'', at + 1);
            if (close == std::string::npos)
                return {};
            word += script.substr(at + 1, close - at - 1);
            at = close + 1;
            // An escaped quote within a word continues it: 'it'\''s' is read as it, then a quote,
            // then s, and joined into one word.
            if (script.compare(at, 3, "\\''") != 0)
                break;
            word += '\'';
            at += 2;  // onto the quote that opens the rest of the word
        }
        words.push_back(word);
        while (at < script.size() && script[at] == ' ')
            ++at;
    }
    return words;
}

void copy_executable(const std::string& from, const std::string& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    if (chmod(to.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + to + " executable");
}

}  // namespace

std::string as_nobody(const std::string& program)
{
    static Shared shared;
    // Each program is copied once and its command reused. The entry is added after every step has
    // succeeded, so a failure leaves nothing half made in the map.
    auto found = shared.copies.find(program);
    if (found == shared.copies.end()) {
        // The running number keeps apart programs that share a file name in different folders.
        const std::string copy =
            shared.path + "/" + std::to_string(shared.copies.size()) + "-" +
            fs::path(program).filename().string();
        std::string command;
        if (!emulated()) {
            copy_executable(program, copy);
            command = quoted(copy);
        } else {
            // The emulator and its libraries are the system's; the program
            // is copied, and the script to run it written anew.
            std::vector<std::string> words = words_of_runner(read_file(program));
            if (words.size() < 2)
                throw std::runtime_error("cannot read the emulator's command in " + program);
            copy_executable(words.back(), copy);
            words.back() = copy;
            std::string script = "#!/bin/sh\nexec";
            for (const std::string& word : words)
                script += " " + quoted(word);
            write_file(copy + ".run", script + " \"$@\"\n");
            if (chmod((copy + ".run").c_str(), 0755) != 0)
                throw std::runtime_error("cannot make " + copy + ".run executable");
            command = quoted(copy + ".run");
        }
        found = shared.copies.emplace(program, command).first;
    }
    return "setpriv --reuid=65534 --regid=65534 --clear-groups " + found->second;
}

// A second process is needed because fcntl locks never conflict within one process. The
// constructor returns after the child has reported through the pipe, so the lock is in place, or
// known to have failed, before the test goes on.
LockHolder::LockHolder(const std::string& path, Lock lock)
{
    int ready[2];
    if (pipe(ready) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        alarm(60);
        const int held = open(path.c_str(), (lock == Lock::write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        bool ok = held >= 0;
        if (ok && lock == Lock::flock) {
            ok = flock(held, LOCK_EX | LOCK_NB) == 0;
        } else if (ok) {
            // Start and length stay zero, which means from the first byte to the end of the file,
            // however far it grows. A write lock needs a descriptor open for writing, hence O_RDWR
            // above.
            struct flock whole {};
            whole.l_type = lock == Lock::write ? F_WRLCK : F_RDLCK;
            whole.l_whence = SEEK_SET;
            ok = fcntl(held, F_SETLK, &whole) == 0;
        }
        const char said = ok ? 'y' : 'n';
        if (write(ready[1], &said, 1) != 1 || !ok)
            _exit(1);
        pause();  // until it is ended, or the alarm ends it
        _exit(0);
    }
    // With the test's own write end closed, a child that dies without a word makes the read return
    // 0 instead of blocking for good.
    close(ready[1]);
    char said = 'n';
    locked_ = pid_ > 0 && read(ready[0], &said, 1) == 1 && said == 'y';
    close(ready[0]);
}

LockHolder::~LockHolder()
{
    if (pid_ <= 0)
        return;
    // The system drops the lock when the process ends. Waiting for it means the lock is gone by
    // the time the destructor returns.
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace harness
