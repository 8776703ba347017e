// The hand-off of each window's text to the output file.
//
// With a writer thread, the text of one window is written while that of the
// next is made, in a second buffer; the writer goes on from one text to the
// next without waiting to be handed it, so where writing is the slower
// part it never stops. Without one (one core, a small image, or no thread
// or memory to be had for it) each text is written in turn. The first
// failed write ends the conversion: it is seen when the next text is handed
// over, one window later at most.
#pragma once

#include <sys/uio.h>

#include <cstddef>

#include "buffer.hpp"
#include "outcome.hpp"
#include "output_file.hpp"
#include "settings.hpp"
#include "threads.hpp"

class TextWriter {
public:
    explicit TextWriter(OutputFile& out) : out_(out) {}
    ~TextWriter();
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    // Makes every text buffer in use hold at least size bytes; false if
    // there is no memory for that (the buffers stay as they were).
    bool reserve(std::size_t size);

    // Starts the writer thread, where a second buffer and a thread can be
    // had.
    void start_background();

    bool in_background() const { return writer_.started(); }

    // Where the next text is made, and its pieces.
    char* text() { return reinterpret_cast<char*>(texts_[side_].data()); }
    iovec* pieces() { return pieces_[side_]; }

    // Writes the count pieces of the text just made, or hands them to the
    // writer thread and returns once the other buffer is free to be made
    // in.
    Outcome hand_over(int count);

    // Whether the last hand-over waited for the writer to finish the text
    // before: writing, not converting, was then the slower part.
    bool waited() const { return waited_; }

    // Waits for the last text to be written.
    Outcome finish();

private:
    // A text handed to the writer thread.
    struct Handed {
        OutputFile* out;
        iovec* pieces;
        int count;
    };
    static bool write_handed(Handed& text);  // on the writer thread

    OutputFile& out_;
    Background writer_;
    Buffer texts_[2];
    iovec pieces_[2][settings::max_chunks] = {};
    unsigned side_ = 0;  // the text being made
    Handed handed_[2] = {};  // of each buffer
    bool waited_ = false;
};
