#include "pipe_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>

#include "settings.hpp"

PipeReader::PipeReader()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&changed_, &attr);
    pthread_condattr_destroy(&attr);
}

PipeReader::~PipeReader()
{
    if (thread_.started()) {
        pthread_mutex_lock(&lock_);
        taking_ = true;
        pthread_mutex_unlock(&lock_);
        wake();
        thread_.stop();
    }
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
    pthread_cond_destroy(&changed_);
}

bool PipeReader::start(const Input& in)
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
        return false;
    }
    fd_ = in.fd;
    return thread_.start();
}

void PipeReader::wake()
{
    const char word = 1;
    ssize_t r;
    do  // a full wake pipe holds words enough already
        r = ::write(wake_[1], &word, 1);
    while (r < 0 && errno == EINTR);
}

void PipeReader::fill(unsigned char* to, std::size_t capacity)
{
    pthread_mutex_lock(&lock_);
    to_ = to;
    capacity_ = capacity;
    part_ = Part{0, capacity, 0, false, false};
    taking_ = false;
    pthread_mutex_unlock(&lock_);
    thread_.post<PipeReader, read_on>(*this);
}

Part PipeReader::take()
{
    pthread_mutex_lock(&lock_);
    for (;;) {
        if (part_.got == capacity_ || part_.ended || part_.failed)
            break;
        if (part_.got == 0) {
            pthread_cond_wait(&changed_, &lock_);
            continue;
        }
        const std::uint64_t due = last_data_ + settings::pipe_pause;
        if (monotonic_ns() >= due)
            break;
        timespec until{};
        until.tv_sec = static_cast<time_t>(due / 1000000000u);
        until.tv_nsec = static_cast<long>(due % 1000000000u);
        pthread_cond_timedwait(&changed_, &lock_, &until);
    }
    taking_ = true;
    pthread_mutex_unlock(&lock_);
    wake();
    thread_.wait();
    pthread_mutex_lock(&lock_);
    const Part got = part_;
    to_ = nullptr;
    pthread_mutex_unlock(&lock_);
    return got;
}

// Reads until the window is full, the pipe ends or fails, or the window is
// taken. Each read follows a poll that found data, so it returns at once.
bool PipeReader::read_on(PipeReader& p)
{
    for (;;) {
        pthread_mutex_lock(&p.lock_);
        const bool done = p.taking_ || p.part_.got == p.capacity_ || p.part_.ended ||
                          p.part_.failed;
        unsigned char* const at = p.to_ + p.part_.got;
        const std::size_t room = p.capacity_ - p.part_.got;
        pthread_mutex_unlock(&p.lock_);
        if (done)
            return true;
        pollfd fds[2] = {};
        fds[0].fd = p.fd_;
        fds[0].events = POLLIN;
        fds[1].fd = p.wake_[0];
        fds[1].events = POLLIN;
        if (::poll(fds, 2, -1) < 0)
            continue;  // EINTR; nothing else can fail with these arguments
        if (fds[1].revents != 0) {
            char words[64];
            while (::read(p.wake_[0], words, sizeof words) > 0) {
            }
            continue;
        }
        if (fds[0].revents == 0)
            continue;
        const ssize_t r = ::read(p.fd_, at, room);
        pthread_mutex_lock(&p.lock_);
        if (r > 0) {
            p.part_.got += static_cast<std::size_t>(r);
            p.last_data_ = monotonic_ns();
        }
        else if (r == 0)
            p.part_.ended = true;
        else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            p.part_.failed = true;  // EAGAIN: another reader took the data first
        pthread_cond_broadcast(&p.changed_);
        pthread_mutex_unlock(&p.lock_);
    }
}
