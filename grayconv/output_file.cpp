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

// The one place that knows the name of a named temporary file. The signal
// handler reads it, so it is a fixed array, and it is only changed while
// the signals are blocked. An unnamed file needs none of this: it vanishes
// with the process, however that ends.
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
// the handler never sees one without the other, and while "output.ppm" is
// being written in place, so that they do not cut that copy short.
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
    bool exists = false;    // a regular file, whose mode and owner carry over
    bool in_place = false;  // one the user may write but not replace
    struct stat st {};
};

// Whether the user may replace the entry st of the working folder: in a
// sticky folder (such as /tmp) only the entry's owner, the folder's owner
// and root may.
bool may_replace(const struct stat& st, const struct stat& folder)
{
    const uid_t user = geteuid();
    return (folder.st_mode & S_ISVTX) == 0 || user == 0 || user == st.st_uid ||
           user == folder.st_uid;
}

Outcome look_at_earlier(Earlier& earlier)
{
    if (lstat(name, &earlier.st) != 0)
        return errno == ENOENT ? Outcome::ok : Outcome::unwritable;
    struct stat folder {};
    if (stat(".", &folder) != 0)
        return Outcome::unwritable;
    const bool replaceable = may_replace(earlier.st, folder);
    // A link or anything else but a regular file is simply replaced where
    // the folder allows, and otherwise left alone.
    if (!S_ISREG(earlier.st.st_mode))
        return replaceable ? Outcome::ok : Outcome::unwritable;
    earlier.exists = true;
    earlier.in_place = !replaceable;
    return access(name, W_OK) == 0 ? Outcome::ok : Outcome::unwritable;
}

// Opens the earlier "output.ppm" to be written in place: never through a
// symbolic link, never waiting on a FIFO put there since it was looked at
// (O_NONBLOCK does nothing to a regular file), and only if it is still that
// file.
int open_earlier(const struct stat& st)
{
    const int fd = open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat now {};
    if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
        close(fd);
        return -1;
    }
    return fd;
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
        std::snprintf(temp_name, sizeof temp_name, "%s.%08x.tmp", name,
                      static_cast<unsigned>(pick_));
    }
    static constexpr int attempts = 100;

private:
    std::uint32_t pick_;
};

// Opens a new named file beside "output.ppm", for a file system without
// unnamed files.
int open_named(mode_t mode)
{
    Names names;
    for (int attempt = 0; attempt < Names::attempts; ++attempt) {
        names.next();
        const int fd = open(temp_name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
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
    if (access(path, F_OK) != 0) {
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

// Gives the unnamed file fd a fresh name beside "output.ppm", in temp_name.
bool name_unnamed(int fd)
{
    char path[32];
    proc_path(fd, path);
    Names names;
    for (int attempt = 0; attempt < Names::attempts; ++attempt) {
        names.next();
        if (linkat(AT_FDCWD, path, AT_FDCWD, temp_name, AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Sets aside room for the first size bytes of fd without changing its
// length (Linux's fallocate), so that a full disk shows before the first
// byte changes. Where the file system cannot, the copy finds out as it goes.
bool reserve(int fd, off_t size)
{
#if defined(FALLOC_FL_KEEP_SIZE) && !defined(GRAYCONV_NO_RESERVE)
    if (size <= 0)
        return true;
    for (;;) {
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
            return true;
        if (errno != EINTR)
            return errno == EOPNOTSUPP || errno == ENOSYS;
    }
#else
    // No room can be reserved here (in a test build, as on a file system
    // that cannot).
    (void)fd;
    (void)size;
    return true;
#endif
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

// Writes all of bytes at offset of fd; adds what was written to written.
bool write_at(int fd, const char* bytes, std::size_t count, off_t offset, off_t& written)
{
    while (count > 0) {
        const ssize_t n = pwrite(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
        written += n;
    }
    return true;
}

// Copies the whole of from into to, which then ends where from does. Room is
// set aside first, so a full disk leaves to as it was; a copy that fails
// after all leaves to holding only what was copied, cut short, rather than
// the start of one graymap run into the rest of another.
bool copy_into(int from, int to)
{
    struct stat st {};
    if (fstat(from, &st) != 0 || !reserve(to, st.st_size))
        return false;
    char buf[65536];
    off_t done = 0;
    off_t written = 0;
    bool ok = true;
    while (ok && done < st.st_size) {
        const ssize_t got = pread(from, buf, sizeof buf, done);
        if (got < 0 && errno == EINTR)
            continue;
        ok = got > 0 && write_at(to, buf, static_cast<std::size_t>(got), done, written);
        done += got;
    }
    if (ok)
        return ftruncate(to, st.st_size) == 0;
    if (written > 0) {
        // The run fails either way; should this fail too, the rest of the
        // earlier file stays after what was copied.
        const int cut = ftruncate(to, written);
        (void)cut;
    }
    return false;
}

// Whether fd is still the file named "output.ppm".
bool still_named(int fd)
{
    struct stat mine {};
    struct stat named {};
    return fstat(fd, &mine) == 0 && lstat(name, &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

// Waits until no other run writes the same file in place, so that two runs
// at once leave a whole graymap from one of them. The signals still end the
// run while it waits. A file system without locks is written unlocked.
bool lock(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (;;) {
        if (fcntl(fd, F_SETLKW, &whole) == 0)
            return true;
        if (errno != EINTR)
            return errno == ENOLCK;
    }
}

// Copies the graymap into the earlier "output.ppm", which keeps its inode,
// owner, mode and links, and closes both files.
bool write_in_place(OutputFile& out)
{
    const bool locked = lock(out.earlier);
    Blocked blocked;
    bool ok = locked && still_named(out.earlier) && copy_into(out.fd, out.earlier);
    ok = close(out.earlier) == 0 && ok;
    out.earlier = -1;
    close(out.fd);  // only a scratch copy: whatever the close says is moot
    out.fd = -1;
    if (temp_exists)
        unlink(temp_name);
    temp_exists = 0;
    release_signals();
    return ok;
}

// Names the graymap's file, where it is unnamed, and renames it over
// "output.ppm".
bool rename_over(OutputFile& out)
{
    Blocked blocked;
    bool ok = true;
    if (!temp_exists) {
        ok = name_unnamed(out.fd);
        temp_exists = ok;
    }
    ok = close(out.fd) == 0 && ok;
    out.fd = -1;
    ok = ok && rename(temp_name, name) == 0;
    if (!ok && temp_exists)
        unlink(temp_name);
    temp_exists = 0;
    release_signals();
    return ok;
}

}  // namespace

Outcome create(OutputFile& out)
{
    Earlier earlier;
    if (look_at_earlier(earlier) != Outcome::ok)
        return Outcome::unwritable;
    if (earlier.in_place) {
        out.earlier = open_earlier(earlier.st);
        if (out.earlier < 0)
            return Outcome::unwritable;
    }
    // Created with no more permission than the earlier file had, so its
    // content is never readable by more users than before, even for a
    // moment; a copy for writing in place is the user's alone.
    const mode_t mode = earlier.in_place ? 0600 : earlier.exists ? earlier.st.st_mode & 0777 : 0666;
    catch_signals();
    out.fd = open_unnamed(mode);
    if (out.fd < 0) {
        Blocked blocked;
        out.fd = open_named(mode);
        temp_exists = out.fd >= 0;
    }
    if (out.fd < 0) {
        discard(out);
        return Outcome::unwritable;
    }
    if (earlier.exists && !earlier.in_place && !take_over(out.fd, earlier.st)) {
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
    const bool ok = out.earlier >= 0 ? write_in_place(out) : rename_over(out);
    return ok ? Outcome::ok : Outcome::unwritable;
}

void discard(OutputFile& out)
{
    // The files go: whatever their closes say is moot.
    if (out.fd >= 0)
        close(out.fd);
    out.fd = -1;
    if (out.earlier >= 0)
        close(out.earlier);
    out.earlier = -1;
    Blocked blocked;
    if (temp_exists)
        unlink(temp_name);
    temp_exists = 0;
    release_signals();
}

}  // namespace output
