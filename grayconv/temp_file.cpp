#include "temp_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "held_signals.hpp"

namespace {

// The one place that knows the name of a named temporary file. The signal
// handler reads it, so it is a fixed array, and it is only changed while the
// signals are held off. An unnamed file needs none of this: it vanishes with
// the process, however that ends.
char temp_name[40];
volatile sig_atomic_t temp_exists = 0;

constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ};
constexpr std::size_t caught_count = sizeof caught / sizeof caught[0];
struct sigaction before[caught_count];
bool catching = false;

sigset_t caught_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : caught)
        sigaddset(&set, sig);
    return set;
}

// Removes the temporary file, then lets the signal end the process as it
// would have: the default action is back, and the signal, held off while
// this handler runs, is delivered again as soon as it returns. Only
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

// A signal that was ignored when the program started (as under nohup) stays
// ignored; the others are caught.
void catch_signals()
{
    struct sigaction handler {};
    handler.sa_handler = remove_and_die;
    sigemptyset(&handler.sa_mask);
    for (std::size_t i = 0; i < caught_count; ++i) {
        sigaction(caught[i], nullptr, &before[i]);
        if (before[i].sa_handler != SIG_IGN)
            sigaction(caught[i], &handler, nullptr);
    }
    catching = true;
}

void release_signals()
{
    if (!catching)
        return;
    for (std::size_t i = 0; i < caught_count; ++i)
        sigaction(caught[i], &before[i], nullptr);
    catching = false;
}

// Names beside "output.ppm" that no file has. The names only need to differ
// between runs; the clock is enough.
class Names {
public:
    Names()
    {
        std::timespec now{};
        std::timespec_get(&now, TIME_UTC);
        pick_ = static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec) ^
                static_cast<std::uint32_t>(getpid());
    }
    // The next name to try, in temp_name.
    void next()
    {
        pick_ = pick_ * 1664525u + 1013904223u;
        std::snprintf(temp_name, sizeof temp_name, "output.ppm.%08x.tmp",
                      static_cast<unsigned>(pick_));
    }
    static constexpr int attempts = 100;

private:
    std::uint32_t pick_;
};

// Whether name is one that Names makes.
bool is_temp_name(const char* name)
{
    constexpr char head[] = "output.ppm.";
    constexpr std::size_t head_len = sizeof head - 1;
    if (std::strlen(name) != head_len + 12 || std::strncmp(name, head, head_len) != 0 ||
        std::strcmp(name + head_len + 8, ".tmp") != 0)
        return false;
    for (std::size_t i = head_len; i < head_len + 8; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The mark of a live run on its temporary file: an exclusive lock that goes
// when the run's descriptor does, however the run ends. True also where the
// file system has no such locks; a later run then never removes the file.
bool mark_live(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    return errno != EWOULDBLOCK && errno != EINTR;
}

// Whether fd is still the file named name.
bool still_named(int fd, const char* name)
{
    struct stat mine {};
    struct stat named {};
    return fstat(fd, &mine) == 0 && lstat(name, &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

// Removes name if it is an abandoned temporary file: the user's own regular
// file that no run holds, still under that name once this run holds it.
void remove_if_abandoned(const char* name)
{
    Descriptor fd(open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;  // a live run's, or a file system without locks
    if (still_named(fd.get(), name))
        unlink(name);
}

// Opens a new named file, for a file system without unnamed files. It is
// marked live at once, and kept only if no later run took it for an
// abandoned one in the moment before.
int open_named(mode_t mode)
{
    Names names;
    for (int attempt = 0; attempt < Names::attempts; ++attempt) {
        names.next();
        Descriptor fd(open(temp_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST)
            return -1;
        if (fd && mark_live(fd.get()) && still_named(fd.get(), temp_name))
            return fd.release();
    }
    return -1;
}

// Linux's unnamed files (O_TMPFILE) and the /proc path that names one later:
// the only place that uses either.
void proc_path(int fd, char (&path)[32])
{
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
}

// Opens an unnamed file in the working folder; -1 where the system, the file
// system or a missing /proc (through which it would be named) rules it out.
int open_unnamed(mode_t mode)
{
#if defined(O_TMPFILE) && !defined(GRAYCONV_NO_TMPFILE)
    const int fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    char path[32];
    proc_path(fd, path);
    if (access(path, F_OK) != 0 || !mark_live(fd)) {
        close(fd);
        return -1;
    }
    return fd;
#else
    // No unnamed files here (in a test build, as on a file system without).
    (void)mode;
    errno = EOPNOTSUPP;
    return -1;
#endif
}

bool link_unnamed(int fd, const char* target)
{
    char path[32];
    proc_path(fd, path);
    return linkat(AT_FDCWD, path, AT_FDCWD, target, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed file fd a fresh name beside "output.ppm", in temp_name.
bool name_unnamed(int fd)
{
    Names names;
    for (int attempt = 0; attempt < Names::attempts; ++attempt) {
        names.next();
        if (link_unnamed(fd, temp_name))
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// A rename that replaces a file's last name frees that file's blocks as part
// of the rename on ext4, which takes milliseconds for a large graymap. Held
// open here (Linux's O_PATH, which needs no permission to read it), the file
// outlives the rename and is freed when this descriptor goes, after it: so
// the moment the graymap has a second name stays as short as a rename.
Descriptor hold_replaced(const char* target)
{
#if defined(O_PATH)
    return Descriptor(open(target, O_PATH | O_NOFOLLOW | O_CLOEXEC));
#else
    (void)target;
    return Descriptor();
#endif
}

// A rename that replaces a file also makes ext4 write the new file's data
// out first (so that a crash cannot leave an empty file under the old name),
// which for a large graymap takes milliseconds. Started here, before the file
// has a name, that work is done by the time of the rename. Elsewhere it only
// starts what the system would write back soon anyway.
void start_writing_back(int fd)
{
#if defined(SYNC_FILE_RANGE_WRITE)
    const int started = sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    (void)started;  // only a head start: a failure costs nothing
#else
    (void)fd;
#endif
}

}  // namespace

void TempFile::remove_abandoned()
{
    DIR* folder = opendir(".");
    if (folder == nullptr)
        return;  // nothing to tidy, or nothing this run may look at
    while (const dirent* entry = readdir(folder)) {
        if (is_temp_name(entry->d_name))
            remove_if_abandoned(entry->d_name);
    }
    closedir(folder);
}

bool TempFile::create(mode_t mode)
{
    catch_signals();
    fd_ = Descriptor(open_unnamed(mode));
    if (!fd_) {
        const signals::Held held(caught_set());
        fd_ = Descriptor(open_named(mode));
        temp_exists = static_cast<bool>(fd_);
    }
    if (!fd_)
        release_signals();
    return static_cast<bool>(fd_);
}

bool TempFile::write(iovec* pieces, int count)
{
    while (count > 0) {
        const ssize_t n = writev(fd_.get(), pieces, count < IOV_MAX ? count : IOV_MAX);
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

bool TempFile::flushed()
{
    // Closing a second descriptor of the file reports what closing the file
    // would, and leaves it open for naming.
    Descriptor second(dup(fd_.get()));
    return second && second.close();
}

bool TempFile::link_as(const char* target)
{
    if (temp_exists || !fd_)
        return false;
    return link_unnamed(fd_.get(), target);
}

bool TempFile::name_beside()
{
    if (temp_exists)
        return true;
    const signals::Held held(caught_set());
    start_writing_back(fd_.get());
    temp_exists = name_unnamed(fd_.get());
    if (!temp_exists)
        discard();
    return temp_exists;
}

bool TempFile::rename_over(const char* target)
{
    const signals::Held held(caught_set());
    const Descriptor replaced = hold_replaced(target);
    bool ok = temp_exists;
    ok = fd_.close() && ok;
    ok = ok && rename(temp_name, target) == 0;
    if (ok)
        temp_exists = 0;
    else
        discard();
    return ok;
}

void TempFile::discard()
{
    fd_.reset();  // the file goes: whatever its close says is moot
    const signals::Held held(caught_set());
    if (temp_exists)
        unlink(temp_name);
    temp_exists = 0;
    release_signals();
}

void TempFile::placed()
{
    fd_.reset();
    const signals::Held held(caught_set());
    temp_exists = 0;
    release_signals();
}
