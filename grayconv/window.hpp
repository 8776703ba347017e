// One window of the input: its bytes in a buffer of their own, with room
// before them and slack after:
//
//   [ room ........ | data ............................. | slack ]
//                  ^ reads land here, page-aligned
//
// A window ends before its last run of digits, which may be a number that
// goes on in the next window: those digits are carried over and placed at
// the end of the next window's room, right before its data, so that the
// next window's chunk stands in one piece. The slack is zeroed after the
// data: a zero byte is neither whitespace, digit nor '#', so it ends every
// scan, and loads of a few bytes past the data stay inside the buffer.
//
// Where the image stands at the start of a window (its frontier) follows
// from the window before it: from the numbers counted in it, where windows
// are converted on several threads at once, or from its chunk once
// converted, where they are converted in turn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.hpp"
#include "chunk.hpp"
#include "input.hpp"
#include "numbers.hpp"

namespace window {

constexpr std::size_t room = 4096;  // a page: more than any carried digits
constexpr std::size_t slack = 64;

}  // namespace window

// The digits a window ends with, which start a number that may go on in the
// next window. The number keeps its value, or at least its being too large:
// leading zeros go, and eleven digits are always too many.
struct Carry {
    static constexpr std::size_t most = 11;
    unsigned char digits[most] = {};
    std::size_t count = 0;

    void append(const unsigned char* p, std::size_t n);
    // The sample they start is above 4294967295 whatever follows.
    bool too_large() const;
};

struct Window {
    Buffer memory;
    unsigned char* data = nullptr;  // its first byte, in memory
    std::size_t capacity = 0;       // bytes a read may bring
    Part read;                      // what the read brought
    std::size_t kept = 0;  // bytes of data before its last run of digits, or all where it ended

    // Makes the buffer hold capacity bytes after a room; false, with the
    // window as it was, where there is no memory for them.
    bool allocate(std::size_t bytes);
    // The bytes that a window of capacity bytes takes with its room and slack.
    static std::size_t size_for(std::size_t bytes) { return window::room + bytes + window::slack; }
    // Makes the window of capacity bytes in size_for(bytes) bytes at memory,
    // which another buffer owns.
    void place_in(unsigned char* memory_at, std::size_t bytes);

    unsigned char* room_end() const { return memory.data() + window::room; }

    // The data is what part brought, from data on: its slack is zeroed and
    // it is cut before its last run of digits.
    void took(const Part& part);

    bool ended() const { return read.ended || read.failed; }

private:
    // A window of capacity bytes in its memory, with nothing read yet.
    void empty(std::size_t bytes);
};

// Where the image stands at the start of a window.
struct Frontier {
    std::uint64_t first = 0;  // samples taken before it
    bool in_comment = false;
    Carry carry;              // digits carried over into it
};

namespace window {

// The chunk of w, which follows f: the carried digits placed before its data,
// and its data up to what it keeps; empty where it keeps nothing and the
// data goes on (a window of digits alone, which carries them all on). The
// pixels have width, and the image total samples.
void chunk_of(Window& w, const Frontier& f, Chunk& c, std::uint32_t width, std::uint64_t total);

// Whether the carried digits of f are a sample too large already, whatever
// follows: the image is refused at once, not after the next window.
inline bool refused_at_once(const Frontier& f) { return !f.in_comment && f.carry.too_large(); }

// The numbers that start in the data w keeps, counted as if the byte before
// its data were no digit, once for each state it may begin in: where the
// windows are converted on several threads, the frontier after it follows.
numbers::Count count(const Window& w);

// The frontier after w, which follows f: from its count, or from its chunk
// as converted.
Frontier after_count(const Window& w, const Frontier& f, const numbers::Count& counted);
Frontier after_chunk(const Window& w, const Frontier& f, const Chunk& c);

}  // namespace window
