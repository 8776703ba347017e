// The input's windows read in turn: the first, which holds the header and
// what follows it, and from which the header is read a byte at a time
// (peek, step); and, where the windows are converted one after another, the
// ones after it, each read into the same buffer. Where they are converted on
// several threads (stream.hpp), the threads read the windows after the
// first themselves, a regular file's at their own offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input.hpp"
#include "window.hpp"

class WindowReader {
public:
    explicit WindowReader(const Input& in) : in_(in) {}
    WindowReader(const WindowReader&) = delete;
    WindowReader& operator=(const WindowReader&) = delete;

    // Makes the first window: the file's size for a small file, at most
    // settings::first_window, and where memory is short a smaller one;
    // false where not even a page can be had.
    bool make_first();

    static constexpr int end_of_data = -1;

    // The byte at the reading place, reading the next window when the data
    // is used up, or end_of_data at the end of the file or after a failed
    // read (failed() tells which).
    int peek();
    // Moves past the byte peek gave.
    void step() { ++pos_; }
    bool failed() const { return first_.read.failed; }

    // The first window's data from the reading place on, the pixels' start:
    // the first window of the stream, cut before its last run of digits.
    Window& rest_of_first();

    // Reads the next window into w: a regular file from where the last read
    // in turn ended, anything else as its data comes.
    void read_next(Window& w);

    const Input& input() const { return in_; }
    // Where the next window read in turn starts, in a regular file.
    std::uint64_t offset() const { return offset_; }

private:
    const Input& in_;
    Window first_;
    std::size_t pos_ = 0;  // the reading place, in the first window's data
    std::uint64_t offset_ = 0;
};
