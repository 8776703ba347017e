// The input's windows, the only code that moves through them: the header is
// read from them a byte at a time (peek, step), the pixels a window at a
// time (WindowReader).
//
// A window ends before its last run of digits, which may go on in the next:
// those digits are carried over and placed right before the next window. A
// regular file's next window is read ahead in parts, as tasks the caller
// runs beside its own (plan_ahead, read_ahead); a large image through a pipe
// is read ahead by a thread of its own (pipe_reader.hpp). The reader knows
// nothing of what is done with a window; where a window would grow, it asks
// the caller first (reserve), who may need memory of its own for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunk_plan.hpp"
#include "input.hpp"
#include "numbers.hpp"
#include "outcome.hpp"
#include "pipe_reader.hpp"
#include "settings.hpp"
#include "threads.hpp"

namespace window_reader {

constexpr int end_of_data = -1;

// Makes the first window, which holds the header and what follows it: the
// file's size for a small file, where memory is short a smaller one.
bool first_window(Input& in);

// The byte at the reading place, reading the next window when the data is
// used up, or end_of_data at the end of the file or after a failed read.
int peek(Input& in);

// Moves past the byte peek gave.
inline void step(Input& in) { ++in.pos; }

}  // namespace window_reader

class WindowReader {
public:
    // Takes over the windows of in at the reading place. The pixels take at
    // least least bytes; most is the largest window worth reading.
    WindowReader(Input& in, std::uint64_t least, std::size_t most);
    ~WindowReader() = default;
    WindowReader(const WindowReader&) = delete;
    WindowReader& operator=(const WindowReader&) = delete;

    // The data of this window, up to its last run of digits unless the data
    // ends there.
    const unsigned char* begin() const { return begin_; }
    const unsigned char* end() const { return end_; }
    std::size_t window() const { return in_.window; }

    // Whether this window, or the next, holds at least bytes bytes.
    bool large(std::size_t bytes) const
    {
        return in_.window >= bytes || wanted_window() >= bytes || pipe_.started();
    }
    bool reads_pipe_ahead() const { return pipe_.started(); }

    // Starts reading a pipe ahead on a thread of its own, where the pixels
    // need more than this window and reserve(window) agrees to the larger
    // window it reads into.
    template <class Reserve>
    void read_pipe_ahead(Reserve& reserve)
    {
        if (wants_pipe_reader() && reserve(most_))
            start_pipe_reader();
    }

    // Plans the read of the next window of a regular file in at most parts
    // parts, to run beside the conversion of this one: the number of
    // read_ahead tasks, 0 where there is nothing to read ahead. reserve is
    // asked before the window grows.
    template <class Reserve>
    unsigned plan_ahead(unsigned parts, Reserve& reserve)
    {
        if (parts < 2 || !in_.regular || !more_to_come())
            return 0;
        std::size_t wanted = wanted_window();
        if (wanted > in_.window && !reserve(wanted))
            wanted = in_.window;
        return plan_parts(wanted, parts);
    }
    void read_ahead(unsigned i) { read_part(in_.spare.data(), i); }

    // Where this window was read in parts, its chunks are those parts, counted
    // as they were read; otherwise none (CountedChunks::n below 2).
    const CountedChunks& counted() const { return counted_; }

    // Moves to the next window, where in_comment says whether the data so far
    // ends inside a comment. malformed where the carried digits are a sample
    // too large already or the data has ended; unreadable where a read failed.
    // The window is read on team, in at most parts parts, unless it was read
    // ahead.
    template <class Reserve>
    Outcome next(bool in_comment, Team& team, unsigned parts, Reserve& reserve)
    {
        const Outcome got = can_go_on(in_comment);
        if (got != Outcome::ok)
            return got;
        if (ahead_ == 0 && !pipe_.started()) {  // read in turn: the window may grow
            const std::size_t wanted = wanted_window();
            if (wanted > in_.window && reserve(wanted))
                grow(wanted);
        }
        read_next(team, parts);
        return Outcome::ok;
    }

private:
    // A number carried over to the next window keeps its value, or at least
    // its being too large: leading zeros go and eleven digits are always too
    // many.
    static constexpr std::size_t carry_max = 11;

    bool more_to_come() const { return !in_.ended && !in_.failed; }
    std::size_t wanted_window() const;
    bool wants_pipe_reader() const;
    void start_pipe_reader();
    unsigned cut_parts(std::size_t window, unsigned parts);
    unsigned plan_parts(std::size_t window, unsigned parts);
    Outcome can_go_on(bool in_comment) const;
    void grow(std::size_t window);
    void read_next(Team& team, unsigned parts);
    void read_part(unsigned char* buffer, unsigned i);
    void place_carry();
    void take(const Part& last, std::size_t got);
    void cut();
    void count_chunks();

    Input& in_;
    std::uint64_t least_;
    std::size_t most_;
    const unsigned char* begin_ = nullptr;
    const unsigned char* end_ = nullptr;
    unsigned char carry_[carry_max] = {};
    std::size_t carried_ = 0;
    unsigned ahead_ = 0;  // parts of the next window read ahead
    Part parts_[settings::max_chunks];
    numbers::Count part_counts_[settings::max_chunks];  // each as if begun after no digit
    unsigned parts_used_ = 0;  // of this window, read in parts; 0 otherwise
    CountedChunks counted_;
    // The windows given to the pipe's reader, in the order it fills them.
    Buffer piped_[PipeReader::most_windows];
    std::size_t piped_window_[PipeReader::most_windows] = {};
    unsigned piped_count_ = 0;
    unsigned next_piped_ = 0;  // the one it gives back next
    // Last, so that it is stopped before the windows it reads into go.
    PipeReader pipe_;
};
