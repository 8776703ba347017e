#include "window_reader.hpp"

#include <cstring>
#include <utility>

#include "numbers.hpp"

namespace {

constexpr std::size_t page = Buffer::page;
using input::room;
using input::slack;

std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// The whole pages that hold bytes, up to the largest window of any image.
std::size_t pages_for(std::uint64_t bytes)
{
    constexpr std::size_t most = settings::window_large;
    return bytes > most ? most : (static_cast<std::size_t>(bytes) + page - 1) / page * page;
}

// The data now runs to the end of what was read; its slack is zeroed.
void take_data(Input& in, const Part& last, std::size_t got)
{
    in.len = room + got;
    in.ended = last.ended;
    in.failed = last.failed;
    in.filled = got == in.window;
    in.offset += got;
    std::memset(in.buf + in.len, 0, slack);
}

// Makes the window hold window bytes, between two windows (nothing of the
// buffer is needed then); false, with the window as it was, if there is no
// memory for it.
bool resize(Input& in, std::size_t window)
{
    Buffer larger;
    if (!larger.allocate(room + window + slack))
        return false;
    in.memory = std::move(larger);
    in.buf = in.memory.data();
    in.window = window;
    in.pos = in.len = room;
    return true;
}

// Reads the whole next window, in turn.
Part read_window(Input& in)
{
    if (!in.regular)
        return input::read_available(in, in.buf + room, in.window);
    Part part;
    part.to = in.window;
    input::read_range(in, in.buf + room, part);
    return part;
}

// Takes the parts of a window read on their own, in file order, up to the
// first that came up short: the data ends there, as it would for one read.
// What later parts found, of a file that grew meanwhile, is not used.
unsigned take_parts(Input& in, const Part* parts, unsigned count)
{
    unsigned i = 0;
    while (i + 1 < count && parts[i].got == parts[i].to - parts[i].from)
        ++i;
    take_data(in, parts[i], parts[i].from + parts[i].got);
    return i + 1;
}

}  // namespace

namespace window_reader {

bool first_window(Input& in)
{
    std::size_t window = smaller(in.regular ? pages_for(in.size + 1) : settings::first_window,
                                 settings::first_window);
    while (!resize(in, window)) {
        if (window <= page)
            return false;
        window /= 2;
    }
    std::memset(in.buf + room, 0, slack);
    return true;
}

int peek(Input& in)
{
    if (in.pos == in.len) {
        if (in.ended || in.failed)
            return end_of_data;
        const Part part = read_window(in);
        in.pos = room;
        take_data(in, part, part.got);
        if (in.pos == in.len)
            return end_of_data;
    }
    return in.buf[in.pos];
}

}  // namespace window_reader

WindowReader::WindowReader(Input& in, std::uint64_t least, std::size_t most)
    : in_(in), least_(least), most_(most)
{
    cut();
}

// Unless the data has ended, the window stops before its last run of digits.
// The run starts right after a byte that is no digit (a window never starts
// inside a number), so it is a whole number, or digits within a comment,
// which mean nothing either way.
void WindowReader::cut()
{
    const unsigned char* const begin = in_.buf + in_.pos;
    const unsigned char* end = in_.buf + in_.len;
    carried_ = 0;
    if (!in_.ended) {
        const unsigned char* p = end;
        while (p > begin && numbers::is_digit(p[-1]))
            --p;
        const unsigned char* const digits = p;
        while (p + 1 < end && *p == '0')
            ++p;
        const auto n = static_cast<std::size_t>(end - p);
        if (n > carry_max - 1) {
            std::memcpy(carry_, "10000000000", carry_max);
            carried_ = carry_max;
        } else {
            if (n != 0)
                std::memcpy(carry_, p, n);
            carried_ = n;
        }
        end = digits;
    }
    begin_ = begin;
    end_ = end;
    count_chunks();
}

// The parts this window was read in become its chunks, where the data ends
// inside the last of them (not before it, as after a long run of digits).
// The first chunk also holds the carried digits, which start a number that
// the first part's leading digits go on with.
void WindowReader::count_chunks()
{
    counted_.n = 0;
    const unsigned m = parts_used_;
    parts_used_ = 0;
    if (m < 2 || in_.buf + room + parts_[m - 1].from >= end_)
        return;
    for (unsigned i = 1; i < m; ++i) {
        counted_.begin[i] = in_.buf + room + parts_[i].from;
        if (i + 1 < m)
            counted_.count[i] = part_counts_[i];
    }
    counted_.begin[0] = begin_;
    numbers::Count first = part_counts_[0];
    if (in_.pos < room)  // digits were carried in
        first.numbers[0] += 1 - (numbers::is_digit(in_.buf[room]) ? 1u : 0u);
    counted_.count[0] = first;
    counted_.n = m;
}

void WindowReader::read_part(unsigned char* buffer, unsigned i)
{
    Part& part = parts_[i];
    input::read_range(in_, buffer + room, part);
    // Bounded: the next part's bytes may be being read by another thread.
    const unsigned char* const at = buffer + room + part.from;
    part_counts_[i] = numbers::count_numbers(at, at + part.got, false, true);
}

// A sample can be no larger than 4294967295: ten carried digits above it, or
// eleven, are too large whatever follows, so reading on could only delay the
// error, or never meet it at all in an endless run of digits.
Outcome WindowReader::can_go_on(bool in_comment) const
{
    const bool too_large = carried_ == carry_max ||
                           (carried_ == 10 && std::memcmp(carry_, "4294967295", 10) > 0);
    if (too_large && !in_comment)
        return Outcome::malformed;
    if (!more_to_come())  // the image is not whole
        return in_.failed ? Outcome::unreadable : Outcome::malformed;
    return Outcome::ok;
}

std::size_t WindowReader::wanted_window() const
{
    std::size_t want = in_.window;
    if (in_.filled)  // the data went on at least to the window's end
        want = smaller(2 * in_.window, most_);
    if (in_.regular && in_.size > in_.offset)
        want = smaller(pages_for(in_.size - in_.offset + 1), most_);
    return want > in_.window ? want : in_.window;
}

void WindowReader::grow(std::size_t window) { resize(in_, window); }

bool WindowReader::wants_pipe_reader() const
{
    if (in_.regular || !more_to_come() || most_ <= in_.window / 2 || pipe_.started())
        return false;
    return in_.filled || least_ > in_.len - in_.pos;
}

// The pipe's reader gets two windows of its own to fill in turn, so that it
// reads on into the second while the first is handed over.
void WindowReader::start_pipe_reader()
{
    piped_count_ = 0;
    while (piped_count_ < PipeReader::most_windows &&
           piped_[piped_count_].allocate(room + most_ + slack))
        piped_window_[piped_count_++] = most_;
    if (piped_count_ == 0 || !pipe_.start(in_)) {
        for (Buffer& b : piped_)
            b = Buffer();
        piped_count_ = 0;
        return;
    }
    for (unsigned i = 0; i < piped_count_; ++i)
        pipe_.fill(piped_[i].data() + room, piped_window_[i]);
}

unsigned WindowReader::cut_parts(std::size_t window, unsigned parts)
{
    const std::size_t fit = window / settings::chunk_min;
    const unsigned n = fit < 1 ? 1 : fit < parts ? static_cast<unsigned>(fit) : parts;
    for (unsigned i = 0; i < n; ++i)
        parts_[i] = Part{window * i / n, window * (i + 1) / n, 0, false, false};
    return n;
}

unsigned WindowReader::plan_parts(std::size_t window, unsigned parts)
{
    ahead_ = 0;
    if (in_.spare.size() < room + window + slack && !in_.spare.allocate(room + window + slack))
        return 0;
    in_.spare_window = window;
    ahead_ = cut_parts(window, parts);
    return ahead_;
}

void WindowReader::place_carry()
{
    if (carried_ != 0)
        std::memcpy(in_.buf + room - carried_, carry_, carried_);
    in_.pos = room - carried_;
}

// The window read ahead, or in turn: a regular file on every thread of the
// team, each reading its own part of the window, anything else on this one.
void WindowReader::read_next(Team& team, unsigned parts)
{
    if (pipe_.started()) {
        // The pipe's windows come in the order they were given; the one just
        // converted is given back, as large as the others where it can be.
        const Part part = pipe_.take();
        const unsigned i = next_piped_;
        next_piped_ = (i + 1) % piped_count_;
        std::swap(in_.memory, piped_[i]);
        std::swap(in_.window, piped_window_[i]);
        in_.buf = in_.memory.data();
        place_carry();
        take_data(in_, part, part.got);
        if (more_to_come()) {
            if (piped_window_[i] < most_ && piped_[i].allocate(room + most_ + slack))
                piped_window_[i] = most_;
            pipe_.fill(piped_[i].data() + room, piped_window_[i]);
        }
    } else if (ahead_ != 0) {
        std::swap(in_.memory, in_.spare);
        std::swap(in_.window, in_.spare_window);
        in_.buf = in_.memory.data();
        place_carry();
        parts_used_ = take_parts(in_, parts_, ahead_);
        ahead_ = 0;
    } else if (in_.regular && team.size() > 1 && parts > 1) {
        const unsigned n = cut_parts(in_.window, parts);
        auto read = [this](unsigned i) { read_part(in_.buf, i); };
        team.run(read, n);
        place_carry();
        parts_used_ = take_parts(in_, parts_, n);
    } else {
        const Part part = read_window(in_);
        place_carry();
        take_data(in_, part, part.got);
    }
    cut();
}
