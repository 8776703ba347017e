#include "pipe_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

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
        quit_ = true;
        pthread_cond_broadcast(&changed_);
        pthread_mutex_unlock(&lock_);
        wake();
        thread_.stop();
    }
    for (int fd : wake_)
        if (fd >= 0)
            ::close(fd);
    pthread_cond_destroy(&changed_);
}

namespace {

// A pipe holds 64 KiB unless told otherwise, and each time it is full its
// writer sleeps until the reader has woken and emptied it: here those wake-ups
// cost more than the copying. A pipe of 256 KiB needs a quarter of them.
// The size is the pipe's, and stays for its other users; a pipe already
// larger is left as it is, and where the system refuses (a FIFO of another
// kind, the user's limit on pipe memory), the pipe stays as it was.
void grow_pipe(int fd)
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

}  // namespace

bool PipeReader::start(const Input& in)
{
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
        return false;
    }
    fd_ = in.fd;
    grow_pipe(fd_);
    if (!thread_.start())
        return false;
    thread_.post<PipeReader, read_on>(*this);
    return true;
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
    Window& w = windows_[(first_ + count_) % most_windows];
    w = Window{to, capacity, Part{0, capacity, 0, false, false}, false};
    ++count_;
    pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&lock_);
}

PipeReader::Window* PipeReader::filling()
{
    for (unsigned i = 0; i < count_; ++i) {
        Window& w = windows_[(first_ + i) % most_windows];
        if (!w.done)
            return &w;
    }
    return nullptr;
}

Part PipeReader::take()
{
    pthread_mutex_lock(&lock_);
    Window& w = windows_[first_];
    while (!w.done) {
        if (w.part.got == 0 || w.part.got == w.capacity || ended_ || failed_) {
            pthread_cond_wait(&changed_, &lock_);  // it is done at its next step
            continue;
        }
        const std::uint64_t due = last_data_ + settings::pipe_pause;
        if (monotonic_ns() >= due) {
            taking_ = true;
            pthread_mutex_unlock(&lock_);
            wake();
            pthread_mutex_lock(&lock_);
            while (!w.done)
                pthread_cond_wait(&changed_, &lock_);
            break;
        }
        timespec until{};
        until.tv_sec = static_cast<time_t>(due / 1000000000u);
        until.tv_nsec = static_cast<long>(due % 1000000000u);
        pthread_cond_timedwait(&changed_, &lock_, &until);
    }
    const Part got = w.part;
    first_ = (first_ + 1) % most_windows;
    --count_;
    pthread_mutex_unlock(&lock_);
    return got;
}

// Reads into the windows in turn until stopped. Each read follows a poll
// that found data, so it returns at once.
bool PipeReader::read_on(PipeReader& p)
{
    pthread_mutex_lock(&p.lock_);
    for (;;) {
        if (p.quit_)
            break;
        Window* const w = p.filling();
        if (w == nullptr) {
            pthread_cond_wait(&p.changed_, &p.lock_);
            continue;
        }
        const bool first = w == &p.windows_[p.first_];
        if (w->part.got == w->capacity || p.ended_ || p.failed_ || (first && p.taking_)) {
            w->part.ended = p.ended_;
            w->part.failed = p.failed_;
            w->done = true;
            if (first)
                p.taking_ = false;
            pthread_cond_broadcast(&p.changed_);
            continue;
        }
        unsigned char* const at = w->to + w->part.got;
        const std::size_t room = w->capacity - w->part.got;
        pthread_mutex_unlock(&p.lock_);
        pollfd fds[2] = {};
        fds[0].fd = p.fd_;
        fds[0].events = POLLIN;
        fds[1].fd = p.wake_[0];
        fds[1].events = POLLIN;
        const int polled = ::poll(fds, 2, -1);
        if (polled > 0 && fds[1].revents != 0) {
            char words[64];
            while (::read(p.wake_[0], words, sizeof words) > 0) {
            }
        }
        ssize_t r = -1;
        int error = EINTR;  // poll failed (EINTR; nothing else can fail here)
        if (polled > 0 && fds[0].revents != 0) {
            r = ::read(p.fd_, at, room);
            error = errno;
        }
        pthread_mutex_lock(&p.lock_);
        if (r > 0) {
            w->part.got += static_cast<std::size_t>(r);
            p.last_data_ = monotonic_ns();
            pthread_cond_broadcast(&p.changed_);
        } else if (r == 0) {
            p.ended_ = true;
        } else if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK) {
            p.failed_ = true;  // EAGAIN: another reader took the data first
        }
    }
    pthread_mutex_unlock(&p.lock_);
    return true;
}
