#include "in_place_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

namespace in_place {

namespace {

// In 64 bits whatever the width of long: time_t may be wider than long.
long long elapsed_ms(const timespec& since)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec - since.tv_sec) * 1000 +
           static_cast<long long>(now.tv_nsec - since.tv_nsec) / 1000000;
}

void pause_ms(long ms)
{
    timespec step{0, ms * 1000000L};
    nanosleep(&step, nullptr);  // woken early by a signal: the loop looks again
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

// The copy's buffer: static, since a run copies once and a thread's stack
// may be small.
char buffer[65536];

}  // namespace

// Polled rather than waited for with F_SETLKW: that wait has no bound but a
// timer's signal, and a few hundred looks over the bound cost nothing.
bool lock(int fd)
{
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long step = 1;
    for (;;) {
        if (fcntl(fd, F_SETLK, &whole) == 0)
            return true;
        if (errno == ENOLCK)
            return true;
        if (errno != EINTR && errno != EAGAIN && errno != EACCES)
            return false;
        if (elapsed_ms(start) >= lock_wait_ms)
            return false;
        pause_ms(step);
        if (step < 20)
            step *= 2;
    }
}

bool reserve(int fd, off_t size, off_t length_before)
{
#if defined(FALLOC_FL_KEEP_SIZE) && !defined(GRAYCONV_NO_RESERVE)
    if (size <= 0)
        return true;
    for (;;) {
        if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
            return true;
        if (errno == EOPNOTSUPP || errno == ENOSYS)
            return true;
        if (errno != EINTR) {
            // Some file systems (ext4) keep the blocks a failed reserve had
            // already taken, past the file's end, charged to its owner.
            give_back(fd, length_before);
            return false;
        }
    }
#else
    // No room can be reserved here (in a test build, as on a file system
    // that cannot).
    (void)fd;
    (void)size;
    (void)length_before;
    return true;
#endif
}

void give_back(int fd, off_t length)
{
    // Cutting a file to its own length frees what lies past its end. The
    // run fails either way; should this fail too, the room stays reserved.
    const int cut = ftruncate(fd, length);
    (void)cut;
}

bool copy(int from, int to, off_t length_before)
{
    struct stat st {};
    if (fstat(from, &st) != 0) {
        give_back(to, length_before);
        return false;
    }
    off_t done = 0;
    off_t written = 0;
    bool ok = true;
    while (ok && done < st.st_size) {
        const ssize_t got = pread(from, buffer, sizeof buffer, done);
        if (got < 0 && errno == EINTR)
            continue;
        ok = got > 0 && write_at(to, buffer, static_cast<std::size_t>(got), done, written);
        done += got;
    }
    if (ok)
        return ftruncate(to, st.st_size) == 0;
    give_back(to, written > 0 ? written : length_before);
    return false;
}

}  // namespace in_place
