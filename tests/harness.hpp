// The prelude of every test that runs a built program: how to start one (a
// Process, or run() for a table row: a fresh folder, given standard input,
// and back what it printed, its exit status and the files it left), the
// programs' messages, the P3 image maker, and the skips of tests that need
// root or the user nobody.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// The programs of this build. grayconv() is the one under test: the
// program, or its test build with tiny windows where the test was started
// with --tiny (the tests named tiny.*, harness_main.cpp).
const char* grayconv();
const char* grayconv_tiny();
const char* grayconv_named();
const char* wavheader();
bool tiny();
void test_the_tiny_build();

// Whether a test of both programs runs program now: in the run against the
// tiny-window build, wavheader has been tested already.
inline bool tested_now(const char* program)
{
    return !tiny() || std::string(program) != wavheader();
}

// What the programs print, exactly.
namespace text {
inline const std::string gray_prompt = "input file name: ";
inline const std::string wave_prompt = "Input file name: ";
inline const std::string generated = "output file generated: output.ppm";
inline const std::string not_found = "Input file not found!";
inline const std::string bad_magic = "Magic Number P3 expected!";
inline const std::string invalid = "Invalid P3 image data!";
inline const std::string no_name = "No input file name given!";
inline const std::string no_memory = "Not enough memory!";
inline const std::string unwritable = "Output file could not be written!";
inline const std::string wave_refused = "Input file not found/corrupted!";
}  // namespace text

// An output.ppm of an earlier run, which a failed run must leave as it was.
inline const std::string earlier_graymap = "P2\n1 1\n255\n7 ";

// A standard stream of a Process: /dev/null, a file (opened for reading as
// standard input, else created or emptied), a descriptor of the test (left
// open there), or none at all (closed).
struct Stream {
    enum Kind { null, file, descriptor, closed } kind = null;
    std::string path;
    int fd = -1;
};
inline Stream from_file(const std::string& path) { return {Stream::file, path, -1}; }
inline Stream from_fd(int fd) { return {Stream::descriptor, "", fd}; }
inline Stream closed_stream() { return {Stream::closed, "", -1}; }

// How a Process starts. It runs in folder with SIGPIPE at its default, as a
// shell starts a command, and no descriptor of the test beyond its three
// streams; it is killed after a minute whatever the test does.
struct Start {
    std::string folder;  // must exist; empty: the test's working folder
    Stream in, out, err;
    int ignored_signal = 0;     // ignored from the start, as under nohup
    rlim_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes; 0: unchanged
};

// A Start in folder with these streams, and nothing else changed.
inline Start start_in(const std::string& folder, const Stream& in = {}, const Stream& out = {},
                      const Stream& err = {})
{
    Start start;
    start.folder = folder;
    start.in = in;
    start.out = out;
    start.err = err;
    return start;
}

// A started program (or any command: argv[0] is a path). One still running
// when the Process goes out of scope, as when an assertion ends a test
// early, is killed with the whole process group it leads, and reaped.
class Process {
public:
    Process(const std::vector<std::string>& argv, const Start& start);
    Process(const std::string& program, const Start& start)
        : Process(std::vector<std::string>{program}, start)
    {
    }
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const;
    void signal(int number) const;

    // Waits for the end: the exit status, or 128 + the signal that ended it.
    int wait();
    // After the end: the most memory the process held at once (its peak
    // resident set), in KiB.
    long peak_kib() const { return peak_kib_; }
    // The same, waiting at most limit; -1 if it still runs then.
    int wait_for(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    long peak_kib_ = 0;
};

// A child process that holds a lock on a file until it goes out of scope,
// standing in for another program that has the file open: a whole-file
// write or read lock (fcntl), or an exclusive flock. Made from a test's only
// thread, before any program of the test starts; ended after 60 s at most.
enum class Lock { write, read, flock };
class LockHolder {
public:
    LockHolder(const std::string& path, Lock lock);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return locked_; }
    // The shell command that ends the holder, and so lets the lock go.
    std::string release() const { return "kill " + std::to_string(pid_); }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// /bin/sh -c command, for a Process or run_argv().
inline std::vector<std::string> shell_words(const std::string& command)
{
    return {"/bin/sh", "-c", command};
}

using Files = std::map<std::string, std::string>;  // name -> bytes

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
    Files files;      // regular files; a folder shows as "name/" -> ""
    long peak_kib = 0;  // the most memory the process held at once
};

struct Options {
    std::optional<std::string> stdout_path;  // e.g. "/dev/full"
    bool close_stdin = false;
    std::string folder;  // run here instead of a fresh folder (kept afterwards)
    bool terminal = false;  // standard output is a pseudo-terminal (raw mode)
};

inline Options in_folder(const std::string& folder)
{
    Options o;
    o.folder = folder;
    return o;
}

inline Options stdout_to(const std::string& path)
{
    Options o;
    o.stdout_path = path;
    return o;
}

// Standard output is a pseudo-terminal in raw mode, so that isatty(1) holds;
// Result::out is what reached it, byte for byte.
inline Options on_terminal()
{
    Options o;
    o.terminal = true;
    return o;
}

inline Options stdin_closed()
{
    Options o;
    o.close_stdin = true;
    return o;
}

// Whether a pseudo-terminal can be opened here.
bool terminals_available();

// Whether the programs run under an emulator (a cross build's tests, run
// through qemu-user), and its command. Under one, a program's memory, limits
// and address space are the emulator's as much as its own: a test that
// depends on them skips with GTEST_SKIP() << "..." << harness::emulator().
bool emulated();
const char* emulator();

// Whether the tests, and so the programs beside them, are built with
// AddressSanitizer or ThreadSanitizer: those reserve address space up front,
// bring stacks of their own and slow every byte read several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

// Runs argv in a fresh folder that first holds files, with stdin as its
// standard input, through a Process.
Result run_argv(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                const Files& files = {}, const Options& options = {});

// Runs program that way.
inline Result run(const std::string& program, const std::string& stdin_bytes,
                  const Files& files = {}, const Options& options = {})
{
    return run_argv({program}, stdin_bytes, files, options);
}

// Runs "/bin/sh -c command" that way, for pipes between programs.
inline Result shell(const std::string& command, const std::string& stdin_bytes,
                    const Files& files = {}, const Options& options = {})
{
    return run_argv(shell_words(command), stdin_bytes, files, options);
}

// word in single quotes, safe to paste into a shell command.
std::string quoted(const std::string& word);

// A fresh empty folder, removed when the process ends.
std::string scratch_folder();

Files read_folder(const std::string& folder);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// For descriptors a test sets up itself (a pipe, a terminal): fd made
// non-blocking, and all of bytes written to it; false on failure.
bool set_non_blocking(int fd);
bool write_all(int fd, const std::string& bytes);

// Bytes with control and non-ASCII characters escaped, for readable diffs.
std::string escaped(const std::string& bytes);

// The samples of an image().
struct Samples {
    enum Kind {
        counting,   // (from + i) % 256, twelve to a line
        scattered,  // made up from the seed from, fifteen to a line
        rough,      // 16-bit, from the seed from: comments and CR LF between
    } kind = counting;
    unsigned from = 0;
};
inline Samples counting_from(unsigned start) { return {Samples::counting, start}; }
inline Samples scattered(unsigned seed = 12345) { return {Samples::scattered, seed}; }
inline Samples rough(unsigned seed) { return {Samples::rough, seed}; }

// A P3 image of width x height pixels: maximum value 255, or 65535 for rough
// samples, whose header then holds a comment and CR LF line ends.
std::string image(unsigned width, unsigned height, const Samples& samples = {});

// Why a test that needs root, or to run a program as the user nobody
// (root, setpriv and the user 65534), cannot run here; nothing if it can.
std::optional<std::string> without_root();
std::optional<std::string> without_nobody();

// The shell words that run program as the user nobody: a copy of it (and
// on a cross build, of a script that runs it through the emulator) in a
// folder of /tmp that every user may enter, made once and removed at exit,
// so that the checkout and build folder may be anywhere, closed to others.
std::string as_nobody(const std::string& program);

}  // namespace harness

#define GRAYCONV ::harness::grayconv()
#define GRAYCONV_TINY ::harness::grayconv_tiny()
#define GRAYCONV_NAMED ::harness::grayconv_named()
#define WAVHEADER ::harness::wavheader()

// The first words of a test that needs root, or the user nobody: it skips,
// saying why, where it cannot run.
#define REQUIRE_ROOT()                                 \
    do {                                               \
        if (const auto why = ::harness::without_root()) \
            GTEST_SKIP() << *why;                      \
    } while (false)
#define REQUIRE_NOBODY()                                 \
    do {                                                 \
        if (const auto why = ::harness::without_nobody()) \
            GTEST_SKIP() << *why;                        \
    } while (false)
