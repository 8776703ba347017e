// The input file, read a window at a time with read(2) into one buffer.
//
// The buffer holds a room, the window and some slack:
//
//   [ room ........ | window ............................. | slack ]
//                  ^ reads land here, page-aligned
//
// Bytes carried over from the previous window (the start of a number that
// the window cut in two) are put at the end of the room, right before the
// new window, so that the data always stands in one piece. The slack is
// zeroed after the data: a zero byte is neither whitespace, digit nor '#',
// so it ends every scan, and loads of a few bytes past the data stay inside
// the buffer. The file is never mapped into memory: a file cut short while
// it is read simply ends early.
#pragma once

#include <cstddef>

#include "threads.hpp"

// What one fill of a window found.
struct Fill {
    std::size_t got = 0;
    bool ended = false;
    bool failed = false;
};

struct Input {
    int fd = -1;
    unsigned char* buf = nullptr;
    std::size_t pos = 0;  // next byte to use, as an offset into buf
    std::size_t len = 0;  // end of the data, as an offset into buf
    bool ended = false;   // the end of the file was reached
    bool failed = false;  // a read failed; the data ends where it did

    // Reading ahead: the next window is read into a spare buffer by a thread
    // of its own while this one is converted. Only a regular file is read
    // ahead, since only its reads are sure to end; a pipe is read in turn.
    bool regular = false;
    unsigned char* spare = nullptr;
    Background reader;
    bool reading = false;  // the reader is filling spare
    Fill ahead;
};

namespace input {

constexpr std::size_t room = 4096;  // a page: more than any carried bytes
constexpr std::size_t slack = 64;

// Opens the named file and makes its buffer; false if either fails.
bool open(Input& in, const char* name);

void close(Input& in);

// Reads the next window, with the n bytes at carry placed right before it:
// afterwards the data runs from in.pos to in.len. The window of a regular
// file is full unless the file ended or a read failed; that of a pipe holds
// what one read returned.
void next_window(Input& in, const unsigned char* carry, std::size_t n);

// True while the data may go on past in.len.
inline bool more_to_come(const Input& in) { return !in.ended && !in.failed; }

// Starts reading the next window ahead, where the file is regular and a
// thread and a buffer can be had; next_window then takes it.
void read_ahead(Input& in);

// Waits for a read ahead and ends the reader thread.
void stop_reading_ahead(Input& in);

}  // namespace input
