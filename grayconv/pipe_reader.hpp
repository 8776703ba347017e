// A pipe, a FIFO or a terminal read into windows on a thread of its own, so
// that a large image through a pipe is converted as fast as the pipe can be
// read. A window is handed over once it is full, the pipe has ended or
// failed, or it holds data and the pipe has paused: brought nothing for
// twice as long as it took to bring its last piece, a millisecond at least
// and 20 at most (settings::pipe_pause). So a writer that keeps up fills
// whole windows, one that trickles its data at a steady pace does too,
// without a window handed over for every piece, and the last bytes of an
// image whose writer stays open are taken within moments. It never blocks in
// a read: it waits in poll for the pipe or for a word to stop, so that it can
// be stopped at any time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "input.hpp"

namespace pipe_reader {

// A large image's pipe grown to 256 KiB where it is smaller and the system
// allows: each time a 64 KiB pipe is full, its writer sleeps until the reader
// has woken and emptied it, and those wake-ups cost more than the copying.
// The size is the pipe's, and stays for its other users; a pipe already
// larger is left as it is, and where the system refuses (a FIFO of another
// kind, the user's limit on pipe memory), the pipe stays as it was.
void grow(int fd);

}  // namespace pipe_reader

class PipeReader {
public:
    PipeReader() = default;
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Reads the pipe fd from now on; false if its wake-up pipe cannot be had.
    bool open(int fd);

    // Reads into the capacity bytes at to until they are full, the pipe ends
    // or fails, or they hold data and the pipe has paused; says what came.
    // Once stopped, it returns at once.
    Part fill(unsigned char* to, std::size_t capacity);

    // From any thread: the fill under way returns at once, and every later
    // one.
    void stop();
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }

private:
    // How long the pipe has paused once nothing came for this long, in ms.
    int pause_ms() const;

    int fd_ = -1;
    int wake_[2] = {-1, -1};  // a pipe of our own: a word to stop
    std::atomic<bool> stopped_{false};
    std::uint64_t last_data_ = 0;  // when the last piece came (monotonic ns)
    std::uint64_t gap_ = 0;        // how long it took to come

};
