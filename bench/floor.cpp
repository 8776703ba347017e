// The floor of a grayconv run: only what no run can skip, timed beside it by
// bench/run.py, which builds it.
//
//     floor [--one-thread] BYTES
//
// Reads the name of a file from standard input, one word a byte at a time,
// as grayconv reads it. Reads the whole file: a regular one with pread on as
// many threads as the process may use cores (its CPU affinity), or on one
// with --one-thread, each thread taking the next 1.5 MiB of the file in turn
// into a buffer of its own and doing nothing with the bytes; anything else
// (a pipe, as /dev/stdin) with read(2) on one thread. Writes BYTES bytes, as
// many as the graymap has, into an unnamed file in the working folder, one
// write(2) stream in pieces of 1 MiB; links it to a fresh name beside
// output.ppm and renames it over output.ppm. Exits 0, or prints the call
// that failed to standard error and exits 1.
//
// On one thread the file is read, then the bytes written. On several, a
// thread of its own writes, started first, as grayconv's writer writes
// beside its converting threads: the floor is then the longer of reading
// and writing, plus what starting and ending the threads costs.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What each pread takes: more than grayconv's windows, so that the floor has
// fewer calls, not more.
constexpr std::size_t window = std::size_t{3} << 19;
constexpr std::size_t piece = std::size_t{1} << 20;   // what each write(2) hands over
constexpr unsigned max_threads = 1024;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "floor: %s: %s\n", what, std::strerror(errno));
    _exit(1);  // other threads may still run: no exit handlers
}

[[noreturn]] void usage()
{
    std::fputs("usage: floor [--one-thread] BYTES\n", stderr);
    _exit(1);
}

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A byte of standard input, or -1 at its end: one at a time, so that what
// follows the name in a pipe is left to the file's reader.
int next_byte()
{
    unsigned char c;
    for (;;) {
        const ssize_t got = read(0, &c, 1);
        if (got == 1)
            return c;
        if (got == 0)
            return -1;
        if (errno != EINTR)
            fail("read of the name");
    }
}

void read_name(char (&name)[PATH_MAX])
{
    int c;
    do
        c = next_byte();
    while (is_space(c));
    std::size_t len = 0;
    for (; c >= 0 && !is_space(c); c = next_byte()) {
        if (len + 1 == sizeof name) {
            errno = ENAMETOOLONG;
            fail("read of the name");
        }
        name[len++] = static_cast<char>(c);
    }
    if (len == 0) {
        errno = EINVAL;
        fail("read of the name");
    }
    name[len] = '\0';
}

unsigned usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        fail("sched_getaffinity");
    const int n = CPU_COUNT(&set);
    return n < 1 ? 1u : n > static_cast<int>(max_threads) ? max_threads : static_cast<unsigned>(n);
}

// The file being read, shared by its readers; each takes the next window.
struct Source {
    int fd = -1;
    bool regular = false;
    std::uint64_t size = 0;
    std::atomic<std::uint64_t> next{0};
};

// A reader and its buffer.
struct Reader {
    Source* in;
    unsigned char* buf;
};

void read_windows(Source& in, unsigned char* buf)
{
    for (;;) {
        const std::uint64_t at = in.next.fetch_add(1, std::memory_order_relaxed) * window;
        if (at >= in.size)
            return;
        const std::size_t want =
            in.size - at < window ? static_cast<std::size_t>(in.size - at) : window;
        std::size_t got = 0;
        while (got < want) {
            const ssize_t r = pread(in.fd, buf + got, want - got, static_cast<off_t>(at + got));
            if (r > 0) {
                got += static_cast<std::size_t>(r);
            } else if (r == 0) {
                errno = EIO;
                fail("pread: the file ended before its size");
            } else if (errno != EINTR) {
                fail("pread");
            }
        }
    }
}

// A pipe of 64 KiB wakes its writer for every 64 KiB read; grayconv grows
// the pipe to 256 KiB, and so does this reader, where the system lets it.
void grow_pipe(int fd)
{
    constexpr int wanted = 256 << 10;
    const int now = fcntl(fd, F_GETPIPE_SZ);
    if (now > 0 && now < wanted)
        static_cast<void>(fcntl(fd, F_SETPIPE_SZ, wanted));
}

void read_stream(Source& in, unsigned char* buf)
{
    grow_pipe(in.fd);
    for (;;) {
        const ssize_t r = read(in.fd, buf, window);
        if (r == 0)
            return;
        if (r < 0 && errno != EINTR)
            fail("read");
    }
}

void* read_input(void* reader)
{
    const Reader& r = *static_cast<Reader*>(reader);
    if (r.in->regular)
        read_windows(*r.in, r.buf);
    else
        read_stream(*r.in, r.buf);
    return nullptr;
}

// The readers' buffers, a window each, in one mapping made before they
// start: a mapping made by each of them would take the address space's
// lock in turn with the others' page faults.
unsigned char* new_buffers(unsigned count)
{
    void* buf = mmap(nullptr, count * window, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (buf == MAP_FAILED)
        fail("mmap");
    return static_cast<unsigned char*>(buf);
}

// The output, and the bytes that stand for its text.
struct Output {
    int fd = -1;
    std::uint64_t bytes = 0;
};

unsigned char text[piece];

void* write_output(void* output)
{
    const Output& out = *static_cast<Output*>(output);
    std::memset(text, '7', sizeof text);
    for (std::uint64_t left = out.bytes; left > 0;) {
        const std::size_t want = left < piece ? static_cast<std::size_t>(left) : piece;
        std::size_t done = 0;
        while (done < want) {
            const ssize_t r = write(out.fd, text + done, want - done);
            if (r > 0)
                done += static_cast<std::size_t>(r);
            else if (r == 0 || errno != EINTR)
                fail("write");
        }
        left -= want;
    }
    return nullptr;
}

void commit_output(int fd)
{
    char path[32];
    char fresh[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    std::snprintf(fresh, sizeof fresh, "output.ppm.floor-%ld.tmp", static_cast<long>(getpid()));
    if (linkat(AT_FDCWD, path, AT_FDCWD, fresh, AT_SYMLINK_FOLLOW) != 0)
        fail("linkat");
    if (close(fd) != 0) {
        const int error = errno;
        unlink(fresh);
        errno = error;
        fail("close of the output");
    }
    if (rename(fresh, "output.ppm") != 0) {
        const int error = errno;
        unlink(fresh);
        errno = error;
        fail("rename");
    }
}

// Small stacks, as grayconv's threads have: what each thread needs is small.
pthread_attr_t* small_stacks()
{
    static pthread_attr_t attr;
    errno = pthread_attr_init(&attr);
    if (errno != 0)
        fail("pthread_attr_init");
    errno = pthread_attr_setstacksize(&attr, std::size_t{256} << 10);
    if (errno != 0)
        fail("pthread_attr_setstacksize");
    return &attr;
}

void start(pthread_t& thread, pthread_attr_t* attr, void* (*work)(void*), void* arg)
{
    errno = pthread_create(&thread, attr, work, arg);
    if (errno != 0)
        fail("pthread_create");
}

void join(pthread_t thread)
{
    errno = pthread_join(thread, nullptr);
    if (errno != 0)
        fail("pthread_join");
}

std::uint64_t parse_bytes(const char* s)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(s, &end, 10);
    if (*s < '0' || *s > '9' || *end != '\0' || errno != 0)
        usage();
    return n;
}

}  // namespace

int main(int argc, char** argv)
{
    bool one_thread = false;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--one-thread") == 0) {
        one_thread = true;
        ++arg;
    }
    if (argc - arg != 1)
        usage();
    static Output out;
    out.bytes = parse_bytes(argv[arg]);

    static char name[PATH_MAX];
    read_name(name);
    static Source in;
    in.fd = open(name, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        fail("open of the input");
    struct stat st {};
    if (fstat(in.fd, &st) != 0)
        fail("fstat");
    in.regular = S_ISREG(st.st_mode);
    in.size = static_cast<std::uint64_t>(st.st_size);
    out.fd = open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (out.fd < 0)
        fail("open of an unnamed output file");

    const unsigned cores = one_thread ? 1 : usable_cores();
    // For a file, a reader on each core, this thread one of them; for a
    // stream, this thread alone.
    const unsigned readers = in.regular ? cores : 1;
    unsigned char* const buffers = new_buffers(readers);
    static Reader reader[max_threads];
    for (unsigned i = 0; i < readers; ++i)
        reader[i] = Reader{&in, buffers + i * window};
    if (cores == 1) {
        read_input(&reader[0]);
        write_output(&out);
    } else {
        pthread_attr_t* const attr = small_stacks();
        pthread_t writer;
        start(writer, attr, write_output, &out);
        static pthread_t helpers[max_threads];
        for (unsigned i = 1; i < readers; ++i)
            start(helpers[i], attr, read_input, &reader[i]);
        read_input(&reader[0]);
        for (unsigned i = 1; i < readers; ++i)
            join(helpers[i]);
        join(writer);
    }
    if (close(in.fd) != 0)
        fail("close of the input");
    commit_output(out.fd);
    return 0;
}
