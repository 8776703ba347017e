#include "output_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace output {

namespace {

// The one place that knows the temporary file's name. The signal handler
// reads it, so it is a fixed array, and it is only changed while the
// signals are blocked.
char temp_name[32];
volatile sig_atomic_t temp_exists = 0;

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ};
struct sigaction before[sizeof caught / sizeof caught[0]];

// Removes the temporary file, then lets the signal end the process as it
// would have: the default action is back, and the signal, blocked while this
// handler runs, is delivered again as soon as it returns. Only
// async-signal-safe calls.
void remove_and_die(int sig)
{
    if (temp_exists)
        unlink(temp_name);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

sigset_t caught_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : caught)
        sigaddset(&set, sig);
    return set;
}

// A signal that was ignored when the program started (as under nohup) stays
// ignored; the others are caught.
void catch_signals()
{
    struct sigaction handler {};
    handler.sa_handler = remove_and_die;
    sigemptyset(&handler.sa_mask);
    for (std::size_t i = 0; i < sizeof caught / sizeof caught[0]; ++i) {
        sigaction(caught[i], nullptr, &before[i]);
        if (before[i].sa_handler != SIG_IGN)
            sigaction(caught[i], &handler, nullptr);
    }
}

void release_signals()
{
    for (std::size_t i = 0; i < sizeof caught / sizeof caught[0]; ++i)
        sigaction(caught[i], &before[i], nullptr);
}

// The signals stay blocked while the name and the file change together, so
// the handler never sees one without the other.
class Blocked {
public:
    Blocked()
    {
        const sigset_t set = caught_set();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~Blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    Blocked(const Blocked&) = delete;
    Blocked& operator=(const Blocked&) = delete;

private:
    sigset_t old_;
};

// What an existing "output.ppm" asks of its replacement.
struct Earlier {
    bool exists = false;
    struct stat st {};
};

Outcome look_at_earlier(Earlier& earlier)
{
    if (lstat(name, &earlier.st) != 0)
        return errno == ENOENT ? Outcome::ok : Outcome::unwritable;
    // A link or anything else but a regular file is simply replaced.
    if (!S_ISREG(earlier.st.st_mode))
        return Outcome::ok;
    earlier.exists = true;
    return access(name, W_OK) == 0 ? Outcome::ok : Outcome::unwritable;
}

// Opens a new file under a name beside "output.ppm" that no file has. The
// names only need to differ between runs; the clock is enough.
int open_temp(mode_t mode)
{
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    auto pick = static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec) ^
                static_cast<std::uint32_t>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        pick = pick * 1664525u + 1013904223u;
        std::snprintf(temp_name, sizeof temp_name, "%s.%08x.tmp", name,
                      static_cast<unsigned>(pick));
        const int fd = open(temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The owner and group go first: a change of owner may clear mode bits. A
// user who may not give the file away keeps it, as any new file would be.
bool take_over(int fd, const struct stat& st)
{
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        fchown(fd, st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM)
            return false;
        if (now.st_gid != st.st_gid && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 &&
            errno != EPERM)
            return false;
    }
    return fchmod(fd, st.st_mode & 0777) == 0;
}

}  // namespace

Outcome create(OutputFile& out)
{
    Earlier earlier;
    if (look_at_earlier(earlier) != Outcome::ok)
        return Outcome::unwritable;
    // Created with no more permission than the earlier file had, so its
    // content is never readable by more users than before, even for a moment.
    const mode_t mode = earlier.exists ? earlier.st.st_mode & 0777 : 0666;
    catch_signals();
    {
        Blocked blocked;
        out.fd = open_temp(mode);
        temp_exists = out.fd >= 0;
    }
    if (out.fd < 0) {
        release_signals();
        return Outcome::unwritable;
    }
    if (earlier.exists && !take_over(out.fd, earlier.st)) {
        discard(out);
        return Outcome::unwritable;
    }
    return Outcome::ok;
}

bool write(OutputFile& out, iovec* pieces, int count)
{
    while (count > 0) {
        const ssize_t n = writev(out.fd, pieces, count < IOV_MAX ? count : IOV_MAX);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)  // a file that takes nothing would never be whole
            return false;
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

Outcome commit(OutputFile& out)
{
    const bool closed = close(out.fd) == 0;
    out.fd = -1;
    Blocked blocked;
    const bool renamed = closed && rename(temp_name, name) == 0;
    if (!renamed)
        unlink(temp_name);
    temp_exists = 0;
    release_signals();
    return renamed ? Outcome::ok : Outcome::unwritable;
}

void discard(OutputFile& out)
{
    if (out.fd >= 0)
        close(out.fd);  // the file goes: whatever the close says is moot
    out.fd = -1;
    Blocked blocked;
    unlink(temp_name);
    temp_exists = 0;
    release_signals();
}

}  // namespace output
