// The steps of the stream of windows on several threads (parallel_stream.hpp):
// each thread's loop, and each task it may find to do.
#include "parallel_stream.hpp"

namespace {
constexpr auto order = std::memory_order_seq_cst;
}  // namespace

// Writing first, as it frees windows; then the window placed first; then
// counting what a pipe brought; then reading on. The end is looked for after
// the count of events is taken: the thread that ends the conversion counts
// an event after it says so.
void ParallelStream::work()
{
    for (;;) {
        const std::uint32_t seen = events_.prepare();
        if (done_.load(order))
            return;
        if (!begun_.load(order))
            events_.wait(seen);
        else if (!take_write() && !take_convert() && !take_count() && !take_read())
            events_.wait(seen, spin_ ? settings::spin_ns : 0);
        else if (more_work())
            events_.notify();
    }
}

// Whether a thread out of work would find some: a window to convert, count
// or read.
bool ParallelStream::more_work()
{
    return converting_.load(order) < placed_.load(order) ||
           counting_.load(order) < filled_.load(order) ||
           (pipe_windows_ == 0 && !reads_ended_.load(order) && !data_ended_.load(order) &&
            claimed_.load(order) < written_.load(order) + count_);
}

bool ParallelStream::ready_to_write()
{
    const std::uint64_t next = written_.load(order);
    return next < placed_.load(order) && slot(next).stage.load(order) == Stage::converted;
}

// The output is one thread's at a time. The thread that lets it go looks
// once more: a window whose converter found the output taken may be ready.
bool ParallelStream::take_write()
{
    bool wrote = false;
    while (!done_.load(order) && ready_to_write() && !writing_.exchange(true, order)) {
        if (!done_.load(order))
            write_ready();
        writing_.store(false, order);
        wrote = true;
    }
    return wrote;
}

bool ParallelStream::take_convert()
{
    std::uint64_t next = converting_.load(order);
    do {
        if (next >= placed_.load(order))
            return false;
    } while (!converting_.compare_exchange_weak(next, next + 1, order));
    Slot& s = slot(next);
    // Windows past the end are placed without a chunk to convert.
    if (s.stage.load(order) == Stage::placed) {
        convert_chunk(s.chunk);
        s.stage.store(Stage::converted, order);
    }
    return true;
}

bool ParallelStream::take_count()
{
    std::uint64_t next = counting_.load(order);
    do {
        if (next >= filled_.load(order))
            return false;
    } while (!counting_.compare_exchange_weak(next, next + 1, order));
    Slot& s = slot(next);
    s.count = window::count(s.window);
    s.stage.store(Stage::counted, order);
    try_place();
    return true;
}

// The next window of a regular file, where a window is free for it: its
// last one is written.
bool ParallelStream::take_read()
{
    if (pipe_windows_ != 0)
        return false;
    std::uint64_t next = claimed_.load(order);
    do {
        if (reads_ended_.load(order) || data_ended_.load(order) ||
            next >= written_.load(order) + count_)
            return false;
    } while (!claimed_.compare_exchange_weak(next, next + 1, order));
    Slot& s = slot(next);
    Window& w = s.window;
    w.data = w.room_end();
    w.took(input::read_at(in_, second_offset_ + (next - 1) * settings::window, w.data,
                          settings::window));
    s.count = window::count(w);
    // What a window after one that came up short finds, of a file that grew
    // meanwhile, is not used.
    if (w.ended())
        reads_ended_.store(true, order);
    s.stage.store(Stage::counted, order);
    try_place();
    return true;
}

// Windows are placed by one thread at a time, in order. The thread that
// lets that go looks once more: a window may have been counted meanwhile,
// whose counter found the placing taken.
void ParallelStream::try_place()
{
    for (;;) {
        if (placing_.exchange(true, order))
            return;
        place();
        placing_.store(false, order);
        const std::uint64_t next = placed_.load(order);
        if (next >= claimed_.load(order) || slot(next).stage.load(order) != Stage::counted)
            return;
    }
}

// Places every window that can be, in order: each needs its own count and
// the place of the window before.
void ParallelStream::place()
{
    const std::uint64_t from = placed_.load(order);
    const std::uint64_t claimed = claimed_.load(order);
    std::uint64_t next = from;
    for (; next < claimed && slot(next).stage.load(order) == Stage::counted; ++next) {
        Slot& s = slot(next);
        if (data_ended_.load(order)) {
            s.stage.store(Stage::past_end, order);
            continue;
        }
        window::chunk_of(s.window, frontier_, s.chunk, width_, total_);
        s.chunk.text = reinterpret_cast<char*>(s.text.data()) + OrderedJoin::slot;
        frontier_ = window::after_count(s.window, frontier_, s.count);
        // The next window need not be read to be refused.
        s.last = s.window.ended() || window::refused_at_once(frontier_);
        s.end = s.window.read.failed ? Outcome::unreadable : Outcome::malformed;
        if (s.last)
            data_ended_.store(true, order);
        s.stage.store(Stage::placed, order);
    }
    placed_.store(next, order);
    if (next != from)
        events_.notify();
}

// Writes the windows whose texts are ready, from the next in order on, in
// one go, and ends the conversion at the first failure in file order, at the
// end of the data or once the image is whole.
void ParallelStream::write_ready()
{
    const std::uint64_t from = written_.load(order);
    const std::uint64_t placed = placed_.load(order);
    std::uint64_t to = from;
    while (to < placed && to - from < count_ && slot(to).stage.load(order) == Stage::converted)
        ++to;
    std::uint64_t next = from;
    Outcome got = Outcome::ok;
    bool finished = false;
    int pieces = 0;
    while (next < to && !finished) {
        Slot& s = slot(next++);
        iovec piece{};
        got = join_.take(s.chunk, piece);
        if (got != Outcome::ok)
            break;
        if (piece.iov_len != 0)
            pieces_[pieces++] = piece;
        if (join_.image_whole()) {
            finished = true;
        } else if (s.last) {
            got = s.end;
            finished = true;
        }
    }
    finished = finished || got != Outcome::ok;
    // A failure to write counts only where the text written came first.
    if (pieces != 0 && !output::write(*out_, pieces_, pieces)) {
        if (got == Outcome::ok)
            got = Outcome::unwritable;
        finished = true;
    }
    for (std::uint64_t i = from; i < next; ++i)
        slot(i).stage.store(Stage::free, order);
    written_.store(next, order);
    if (finished) {
        finish(got);
    } else if (pipe_windows_ != 0) {
        room_.notify();  // windows for the pipe's reader to fill
    } else {
        events_.notify();  // windows to read into
    }
}

void ParallelStream::finish(Outcome got)
{
    result_ = got;
    done_.store(true, order);
    events_.notify_all();
    room_.notify();
    if (pipe_started_.load(order))
        pipe_.stop();
}
