// The input file, read a window at a time into one buffer, never mapped
// into memory: a file cut short while it is read simply ends early.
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
// the buffer.
//
// A regular file is read with pread at a known offset, so that a window can
// be read in parts by several threads at once (read_part). A pipe, a FIFO or
// a terminal is read with read for as long as it holds data: a window takes
// what is there, and the conversion goes on with it rather than wait for data
// that may come late or never.
//
// The window is only as large as the data needs: a small file gets a window
// of its size, and a pipe's window grows while its reads fill it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.hpp"
#include "outcome.hpp"

struct Input {
    int fd = -1;
    bool regular = false;  // read with pread, at offset
    Buffer memory;
    unsigned char* buf = nullptr;  // memory.data()
    std::size_t window = 0;        // bytes a window may hold
    std::size_t pos = 0;  // next byte to use, as an offset into buf
    std::size_t len = 0;  // end of the data, as an offset into buf
    bool ended = false;   // the end of the file was reached
    bool failed = false;  // a read failed; the data ends where it did
    bool filled = false;  // the last read filled the window: more may be there
    std::uint64_t offset = 0;  // of a regular file: where the next read starts
    std::uint64_t size = 0;    // of a regular file when it was opened

    // The next window of a regular file, read ahead in parts while this one
    // is converted.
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

// Opens the named file and makes its buffer: unreadable if the file cannot
// be opened, no_memory if there is no buffer for it.
Outcome open(Input& in, const char* name);

void close(Input& in);

// Reads the next window, with the n bytes at carry placed right before it:
// afterwards the data runs from in.pos to in.len. The window of a regular
// file is full unless the file ended or a read failed; that of a pipe holds
// what the pipe held, at least one read's worth.
void next_window(Input& in, const unsigned char* carry, std::size_t n);

// True while the data may go on past in.len.
inline bool more_to_come(const Input& in) { return !in.ended && !in.failed; }

// The window the data ahead needs, up to most bytes: what is left of a
// regular file, more while reads fill the window.
std::size_t window_wanted(const Input& in, std::size_t most);

// Makes the window hold window bytes, between two windows (nothing of the
// buffer is needed then); false, with the window as it was, if there is no
// memory for it.
bool resize(Input& in, std::size_t window);

// A window of a regular file read in parts, by several threads at once:
// start_window places the carried bytes, read_part reads one part, and
// end_window takes the parts, in file order, up to the first that came up
// short: the data ends there, as it would for one read.
void start_window(Input& in, const unsigned char* carry, std::size_t n);
void read_part(const Input& in, Part& part);
void end_window(Input& in, const Part* parts, unsigned count);

// The same for the window after this one, read ahead into the spare buffer
// while this one is still in use: ahead makes the spare hold window bytes
// (false if there is no memory for it), read_part_ahead reads one part of it
// and take_ahead makes it the window, with the carried bytes before it.
bool ahead(Input& in, std::size_t window);
void read_part_ahead(const Input& in, Part& part);
void take_ahead(Input& in, const unsigned char* carry, std::size_t n, const Part* parts,
                unsigned count);

}  // namespace input
