// A pipe, a FIFO or a terminal read on a thread of its own: while the team
// converts one window, this thread keeps reading what the pipe holds into the
// next, so that a large image through a pipe is converted as fast as the
// pipe can be read. It never blocks in a read: it waits in poll for the pipe
// or for a word from the window reader, so that the window can be taken the
// moment it holds some data and the thread can be stopped at any time.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "input.hpp"
#include "threads.hpp"

class PipeReader {
public:
    PipeReader();
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Starts the thread on the pipe of in; false if the system refuses it.
    bool start(const Input& in);
    bool started() const { return thread_.started(); }

    // Has the thread read into to, up to capacity bytes, from now on.
    void fill(unsigned char* to, std::size_t capacity);

    // Waits until the window being filled holds data and the pipe has
    // paused (nothing came for a moment: settings::pipe_pause), is full, or
    // the pipe ended or failed, then stops filling it and says what it
    // holds. So a writer that keeps up fills whole windows, while the last
    // bytes of an image whose writer stays open are taken right away.
    Part take();

private:
    static bool read_on(PipeReader& p);  // on the thread
    void wake();

    Background thread_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};  // a pipe of our own: a word to the thread
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_;  // on the monotonic clock
    // Under lock_.
    unsigned char* to_ = nullptr;
    std::size_t capacity_ = 0;
    Part part_;
    std::uint64_t last_data_ = 0;  // when the last read brought data
    bool taking_ = false;  // the window is wanted: read no more into it
};
