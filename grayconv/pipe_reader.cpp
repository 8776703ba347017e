/*
 * Waits in poll on the input and a private wake-up pipe at once, and copies what the input brings
 * into the caller's buffer. open must succeed before fill or stop is called, as both use the
 * wake-up pipe. The arrival times fill records carry over between calls and set the timeout of its
 * later polls.
 */
#include "pipe_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "settings.hpp"
#include "threads.hpp"

namespace pipe_reader {

void grow(int fd)
{
#ifdef F_SETPIPE_SZ
    constexpr int wanted = 256 << 10;
    const int now = ::fcntl(fd, F_GETPIPE_SZ);
    if (now > 0 && now < wanted)
        static_cast<void>(::fcntl(fd, F_SETPIPE_SZ, wanted));
#else
    static_cast<void>(fd);
#endif
}

}  // namespace pipe_reader

PipeReader::~PipeReader()
{
    // The input descriptor is not closed here: it stays the caller's.
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
}

bool PipeReader::open(int fd)
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
        return false;
    }
    fd_ = fd;
    return true;
}

void PipeReader::stop()
{
    // Set before the write, so that a fill woken by the byte finds the flag; the byte is never
    // read out.
    stopped_.store(true, std::memory_order_release);
    const char word = 1;
    ssize_t r;
    do  // a full wake-up pipe holds words enough already
        r = ::write(wake_[1], &word, 1);
    while (r < 0 && errno == EINTR);
}

int PipeReader::pause_ms() const
{
    constexpr std::uint64_t ms = 1000000;
    // Rounded up, then clamped: a gap of 3.2 ms gives 7, one of 15 ms gives 20, and none gives 1.
    std::uint64_t pause = (2 * gap_ + ms - 1) / ms;
    pause = pause < settings::pipe_pause / ms ? settings::pipe_pause / ms : pause;
    pause = pause > settings::pipe_pause_most / ms ? settings::pipe_pause_most / ms : pause;
    return static_cast<int>(pause);
}

// Each read follows a poll that found data, so it returns at once.
Part PipeReader::fill(unsigned char* to, std::size_t capacity)
{
    Part part;
    while (part.got < capacity && !stopped()) {
        pollfd fds[2] = {};
        fds[0].fd = fd_;
        fds[0].events = POLLIN;
        fds[1].fd = wake_[0];
        fds[1].events = POLLIN;
        // An empty buffer waits without limit, since there is nothing yet to hand over.
        const int polled = ::poll(fds, 2, part.got != 0 ? pause_ms() : -1);
        if (polled == 0)
            break;  // the pipe paused
        if (polled < 0 && errno != EINTR) {
            part.failed = true;
            break;
        }
        if (polled < 0 || fds[1].revents != 0)
            continue;  // a signal, or a word to stop
        if (fds[0].revents == 0)
            continue;
        // A hang-up sets revents too, so the end of the pipe is found here, as a read of 0.
        const ssize_t r = ::read(fd_, to + part.got, capacity - part.got);
        if (r > 0) {
            part.got += static_cast<std::size_t>(r);
            const std::uint64_t now = monotonic_ns();
            gap_ = last_data_ != 0 ? now - last_data_ : 0;
            last_data_ = now;
        } else if (r == 0) {
            part.ended = true;
            break;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            part.failed = true;  // EAGAIN: another reader took the data first
            break;
        }
    }
    return part;
}
