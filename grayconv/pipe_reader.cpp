#include "pipe_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "settings.hpp"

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
    stopped_.store(true, std::memory_order_release);
    const char word = 1;
    ssize_t r;
    do  // a full wake-up pipe holds words enough already
        r = ::write(wake_[1], &word, 1);
    while (r < 0 && errno == EINTR);
}

// Each read follows a poll that found data, so it returns at once.
Part PipeReader::fill(unsigned char* to, std::size_t capacity)
{
    constexpr int pause_ms = static_cast<int>(settings::pipe_pause / 1000000);
    Part part;
    while (part.got < capacity && !stopped()) {
        pollfd fds[2] = {};
        fds[0].fd = fd_;
        fds[0].events = POLLIN;
        fds[1].fd = wake_[0];
        fds[1].events = POLLIN;
        const int polled = ::poll(fds, 2, part.got != 0 ? pause_ms : -1);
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
        const ssize_t r = ::read(fd_, to + part.got, capacity - part.got);
        if (r > 0) {
            part.got += static_cast<std::size_t>(r);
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
