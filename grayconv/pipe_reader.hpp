// A pipe, a FIFO or a terminal read on a thread of its own: while the team
// converts one window, this thread keeps reading what the pipe holds into the
// windows after it, so that a large image through a pipe is converted as fast
// as the pipe can be read. It is given up to two windows to fill, in order,
// and goes on to the second as soon as the first is full, so the pipe is
// drained while a window is handed over. It never blocks in a read: it waits
// in poll for the pipe or for a word from the window reader, so that a
// window can be taken the moment the pipe pauses and the thread can be
// stopped at any time.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "input.hpp"
#include "threads.hpp"

class PipeReader {
public:
    static constexpr unsigned most_windows = 2;

    PipeReader();
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Starts the thread on the pipe of in; false if the system refuses it.
    bool start(const Input& in);
    bool started() const { return thread_.started(); }

    // Adds a window to be filled, up to capacity bytes at to, after those
    // given before (at most most_windows at a time).
    void fill(unsigned char* to, std::size_t capacity);

    // Takes the first window given and not yet taken, once it is full, or
    // holds data and the pipe has paused (nothing came for a moment:
    // settings::pipe_pause), or the pipe ended or failed; says what it holds.
    // So a writer that keeps up fills whole windows, while the last bytes of
    // an image whose writer stays open are taken right away.
    Part take();

private:
    struct Window {
        unsigned char* to;
        std::size_t capacity;
        Part part;
        bool done;  // no more is read into it
    };

    static bool read_on(PipeReader& p);  // on the thread, until stopped
    Window* filling();                    // under lock_
    void wake();

    Background thread_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};  // a pipe of our own: a word to the thread
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_;  // on the monotonic clock
    // Under lock_.
    Window windows_[most_windows] = {};
    unsigned first_ = 0;  // the window take takes next
    unsigned count_ = 0;  // windows given and not yet taken
    bool ended_ = false;
    bool failed_ = false;
    bool taking_ = false;  // the first window is wanted: read no more into it
    bool quit_ = false;
    std::uint64_t last_data_ = 0;  // when the last read brought data
};
