#include "temp_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>

#include "held_signals.hpp"
#include "signal_cleanup.hpp"
#include "still_named.hpp"

namespace {

constexpr mode_t permissions = 0777;
constexpr mode_t owner_read = S_IRUSR;

// The mark of a live run on its temporary file: an exclusive lock that goes
// when the run's descriptor does, however the run ends. True also where the
// file system has no such locks; a later run then never removes the file.
bool mark_live(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    return errno != EWOULDBLOCK && errno != EINTR;
}

// Opens a new named file, for a file system without unnamed files, under a
// name it puts in name. It is marked live at once, and kept only if no
// later run took it for an abandoned one in the moment before.
int open_named(mode_t mode, char (&name)[temp_names::size])
{
    temp_names::Names names;
    for (int attempt = 0; attempt < temp_names::Names::attempts; ++attempt) {
        names.next(name);
        Descriptor fd(open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (!fd && errno != EEXIST)
            return -1;
        if (fd && mark_live(fd.get()) && still_named(fd.get(), name))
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

// Gives the unnamed file fd a fresh name beside "output.ppm", in name.
bool name_unnamed(int fd, char (&name)[temp_names::size])
{
    temp_names::Names names;
    for (int attempt = 0; attempt < temp_names::Names::attempts; ++attempt) {
        names.next(name);
        if (link_unnamed(fd, name))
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

bool TempFile::create(mode_t mode)
{
    signal_cleanup::arm();
    const mode_t readable = mode | owner_read;
    fd_ = Descriptor(open_unnamed(readable));
    if (!fd_) {
        const signals::Held held(signal_cleanup::caught());
        fd_ = Descriptor(open_named(readable, name_));
        named_ = static_cast<bool>(fd_);
        if (named_)
            signal_cleanup::remove_on_signal(name_);
    }
    // What the umask left of mode, which the file has once in place; a
    // umask that takes the owner's reading away too is undone for now.
    struct stat st {};
    if (!fd_ || fstat(fd_.get(), &st) != 0 ||
        !set_mode(st.st_mode & permissions & (mode | ~owner_read))) {
        discard();
        return false;
    }
    return true;
}

bool TempFile::set_mode(mode_t mode)
{
    mode_ = mode & permissions;
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0)
        return false;
    const mode_t meanwhile = mode_ | owner_read;
    return (st.st_mode & permissions) == meanwhile || fchmod(fd_.get(), meanwhile) == 0;
}

bool TempFile::write(iovec* pieces, int count)
{
    while (count > 0) {
        const ssize_t n = writev(fd_.get(), pieces, count < IOV_MAX ? count : IOV_MAX);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EFBIG)
            signal_cleanup::pass_on_file_size_signal();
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
    if (named_ || !fd_)
        return false;
    return link_unnamed(fd_.get(), target);
}

bool TempFile::name_beside()
{
    if (named_)
        return true;
    const signals::Held held(signal_cleanup::caught());
    start_writing_back(fd_.get());
    named_ = name_unnamed(fd_.get(), name_);
    if (!named_) {
        discard();
        return false;
    }
    signal_cleanup::remove_on_signal(name_);
    return true;
}

// The file is closed only after the rename, so its lock lasts until then:
// closed before, it would be free for a moment under its temporary name,
// for another run's tidy to take it for a killed run's and remove it.
// Whatever the close could say, flushed() has said.
bool TempFile::rename_over(const char* target)
{
    const signals::Held held(signal_cleanup::caught());
    const Descriptor replaced = hold_replaced(target);
    if (!named_ || rename(name_, target) != 0) {
        discard();
        return false;
    }
    named_ = false;
    signal_cleanup::forget();
    return true;
}

// Removed while it is still open, and so locked: closed first, it could be
// taken for a killed run's by another run and removed, and its name given
// to a new file, which this unlink would then remove.
void TempFile::discard()
{
    {
        const signals::Held held(signal_cleanup::caught());
        if (named_)
            unlink(name_);
        named_ = false;
        signal_cleanup::disarm();
    }
    fd_.reset();  // the file is gone: whatever its close says is moot
}

bool TempFile::placed()
{
    const bool moded = (mode_ & owner_read) != 0 || fchmod(fd_.get(), mode_) == 0;
    fd_.reset();
    const signals::Held held(signal_cleanup::caught());
    named_ = false;
    signal_cleanup::disarm();
    return moded;
}
