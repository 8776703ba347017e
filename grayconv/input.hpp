// The input file and the reads from it, never mapped into memory: a file cut
// short while it is read simply ends early.
//
// The window reader (window_reader.hpp) keeps the input's windows in one
// buffer that holds a room, the window and some slack:
//
//   [ room ........ | window ............................. | slack ]
//                  ^ reads land here, page-aligned
//
// Bytes carried over from the previous window (the start of a number that
// the window cut in two) are put at the end of the room, right before the
// new window, so that the data always stands in one piece. The slack is
// zeroed after the data: a zero byte is neither whitespace, digit nor '#',
// so it ends every scan, and loads of a few bytes past the data stay inside
// the buffer.
//
// A regular file is read with pread at a known offset, so that a window can
// be read in parts by several threads at once (read_range). A pipe, a FIFO or
// a terminal is read with read as its data comes (read_available, or the pipe
// reader's thread), never waiting for data that may come late or never once
// a window has some.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.hpp"
#include "outcome.hpp"

// The file and the state of its windows. Only the window reader changes the
// windows' state; this file only opens, closes and reads.
struct Input {
    int fd = -1;
    bool regular = false;  // read with pread, at offset
    std::uint64_t size = 0;  // of a regular file when it was opened

    Buffer memory;
    unsigned char* buf = nullptr;  // memory.data()
    std::size_t window = 0;        // bytes a window may hold
    std::size_t pos = 0;  // next byte to use, as an offset into buf
    std::size_t len = 0;  // end of the data, as an offset into buf
    bool ended = false;   // the end of the file was reached
    bool failed = false;  // a read failed; the data ends where it did
    bool filled = false;  // the last read filled the window: more may be there
    std::uint64_t offset = 0;  // of a regular file: where the next read starts

    // The next window, read ahead while this one is converted: in parts by
    // the team for a regular file, by the pipe reader's thread for a pipe.
    Buffer spare;
    std::size_t spare_window = 0;
};

// One part of a window read on its own: the bytes from from to to of the
// window, and what the read found.
struct Part {
    std::size_t from = 0;
    std::size_t to = 0;
    std::size_t got = 0;
    bool ended = false;
    bool failed = false;
};

namespace input {

constexpr std::size_t room = 4096;  // a page: more than any carried bytes
constexpr std::size_t slack = 64;

// Opens the named file and makes its first window: unreadable if the file
// cannot be opened, no_memory if there is no buffer for it.
Outcome open(Input& in, const char* name);

// Closes the file. Its windows are freed only with settings::teardown;
// otherwise the end of the process, which comes right after, frees them.
void close(Input& in);

// Reads the bytes from part.from to part.to of a window of a regular file
// that starts at in.offset, into window + part.from, until they are all
// there, the file ends or a read fails.
void read_range(const Input& in, unsigned char* window, Part& part);

// Reads a pipe, a FIFO or a terminal into to, up to capacity bytes: at least
// one read, then more only while more is there already.
Part read_available(const Input& in, unsigned char* to, std::size_t capacity);

// Whether a read of fd would return at once: data, its end or an error.
// With wait, until one of them comes.
bool readable(int fd, bool wait);

}  // namespace input
