#include "parallel_stream.hpp"

#include <utility>

ParallelStream::~ParallelStream()
{
    {
        Locked locked(mutex_);
        done_ = true;
        work_.broadcast();
        free_slot_.broadcast();
    }
    if (pipe_started_) {
        pipe_.stop();
        pthread_join(pipe_thread_, nullptr);
    }
    for (unsigned i = 0; i < helper_count_; ++i)
        pthread_join(helpers_[i], nullptr);
}

bool ParallelStream::start(Window& first, std::uint64_t offset, unsigned threads)
{
    unsigned wanted = threads * settings::windows_per_thread;
    wanted = wanted < 4 ? 4 : wanted > settings::most_windows ? settings::most_windows : wanted;
    if (!in_.regular && wanted > settings::pipe_windows)
        wanted = settings::pipe_windows;
    // The first window's buffer becomes the first slot's.
    const std::size_t first_text = OrderedJoin::text_size(first.capacity > settings::window ? first.capacity
                                                                              : settings::window);
    unsigned made = 1;
    while (made < wanted && slots_[made].window.allocate(settings::window) &&
           slots_[made].text.allocate(OrderedJoin::text_size(settings::window)))
        ++made;
    if (made < 2 || !slots_[0].text.allocate(first_text))
        return false;
    count_ = made;
    slots_[0].window = std::move(first);
    slots_[0].stage = Stage::read;
    claimed_ = 1;
    next_offset_ = offset;
    reads_ended_ = slots_[0].window.ended();
    if (!in_.regular) {
        pipe_windows_ = count_;
        pipe_started_ = pipe_.open(in_.fd.get()) && start_thread(pipe_thread_, pipe_thread, this);
        if (!pipe_started_) {
            first = std::move(slots_[0].window);
            return false;
        }
    }
    for (unsigned i = 1; i < threads && i <= settings::max_threads; ++i) {
        if (!start_thread(helpers_[helper_count_], helper, this))
            break;
        ++helper_count_;
    }
    return true;
}

Outcome ParallelStream::run()
{
    Locked locked(mutex_);
    work(locked);
    return result_;
}

void* ParallelStream::helper(void* self)
{
    ParallelStream& s = *static_cast<ParallelStream*>(self);
    Locked locked(s.mutex_);
    s.work(locked);
    return nullptr;
}

void* ParallelStream::pipe_thread(void* self)
{
    ParallelStream& s = *static_cast<ParallelStream*>(self);
    Locked locked(s.mutex_);
    s.read_pipe(locked);
    return nullptr;
}

// Writing first, as it frees windows; then the window that waits longest for
// its conversion; then counting what a pipe brought; then reading on.
void ParallelStream::work(Locked& locked)
{
    while (!done_) {
        if (may_write()) {
            write(locked);
        } else if (Slot* s = placed_window()) {
            convert(locked, *s);
        } else if (Slot* r = read_window()) {
            count(locked, *r);
        } else if (Slot* c = claim()) {
            read(locked, *c);
        } else {
            ++idle_;
            work_.wait(locked);
            --idle_;
        }
    }
}

bool ParallelStream::may_write()
{
    return !writing_ && written_ < placed_ && slot(written_).stage == Stage::converted;
}

ParallelStream::Slot* ParallelStream::placed_window()
{
    for (std::uint64_t seq = written_; seq < placed_; ++seq)
        if (slot(seq).stage == Stage::placed)
            return &slot(seq);
    return nullptr;
}

ParallelStream::Slot* ParallelStream::read_window()
{
    for (std::uint64_t seq = placed_; seq < claimed_; ++seq)
        if (slot(seq).stage == Stage::read)
            return &slot(seq);
    return nullptr;
}

// The next window of a regular file, where a window is free for it.
ParallelStream::Slot* ParallelStream::claim()
{
    if (pipe_windows_ != 0 || reads_ended_ || data_ended_ || claimed_ >= written_ + count_)
        return nullptr;
    Slot& s = slot(claimed_++);
    s.stage = Stage::taken;
    s.offset = next_offset_;
    next_offset_ += settings::window;
    return &s;
}

void ParallelStream::read(Locked& locked, Slot& s)
{
    {
        const Unlocked unlocked(locked);
        Window& w = s.window;
        w.data = w.room_end();
        w.took(input::read_at(in_, s.offset, w.data, settings::window));
        s.count = window::count(w);
    }
    // What a window after one that came up short finds, of a file that grew
    // meanwhile, is not used.
    if (s.window.ended())
        reads_ended_ = true;
    s.stage = Stage::counted;
    place();
}

void ParallelStream::count(Locked& locked, Slot& s)
{
    s.stage = Stage::taken;
    {
        const Unlocked unlocked(locked);
        s.count = window::count(s.window);
    }
    s.stage = Stage::counted;
    place();
}

// Places every window that can be, in order: each needs its own count and
// the place of the window before.
void ParallelStream::place()
{
    std::uint64_t placed = 0;
    while (placed_ < claimed_) {
        Slot& s = slot(placed_);
        if (s.stage != Stage::counted)
            break;
        const std::uint64_t seq = placed_++;
        if (data_ended_) {
            s.stage = Stage::past_end;
            continue;
        }
        window::chunk_of(s.window, frontier_, s.chunk, width_, total_);
        s.chunk.text = reinterpret_cast<char*>(s.text.data()) + OrderedJoin::slot;
        frontier_ = window::after_count(s.window, frontier_, s.count);
        s.stage = Stage::placed;
        ++placed;
        // The next window need not be read to be refused.
        if (s.window.ended() || window::refused_at_once(frontier_)) {
            data_ended_ = true;
            last_ = seq;
            end_ = s.window.read.failed ? Outcome::unreadable : Outcome::malformed;
        }
    }
    if (placed > 1)
        wake(placed - 1);  // the one left is this thread's
}

void ParallelStream::convert(Locked& locked, Slot& s)
{
    s.stage = Stage::converting;
    {
        const Unlocked unlocked(locked);
        convert_chunk(s.chunk);
    }
    s.stage = Stage::converted;
}

// Writes the windows whose texts are ready, from the next in order on, in
// one go, and stops the conversion at the first failure in file order, at
// the end of the data or once the image is whole.
void ParallelStream::write(Locked& locked)
{
    writing_ = true;
    const std::uint64_t from = written_;
    std::uint64_t to = from;
    while (to < placed_ && slot(to).stage == Stage::converted)
        ++to;
    // Where the data ends, as far as the windows to write know it.
    const bool ends = data_ended_;
    const std::uint64_t last = last_;
    const Outcome end = end_;
    std::uint64_t seq = from;
    Outcome got = Outcome::ok;
    bool finished = false;
    {
        const Unlocked unlocked(locked);
        int pieces = 0;
        while (seq < to && !finished) {
            Slot& s = slot(seq++);
            iovec piece{};
            got = join_.take(s.chunk, piece);
            if (got != Outcome::ok) {
                finished = true;
                break;
            }
            if (piece.iov_len != 0)
                pieces_[pieces++] = piece;
            if (join_.image_whole()) {
                finished = true;
            } else if (ends && seq - 1 == last) {
                got = end;
                finished = true;
            }
        }
        // A failure to write counts only where the text written came first.
        if (pieces != 0 && !output::write(out_, pieces_, pieces)) {
            if (got == Outcome::ok)
                got = Outcome::unwritable;
            finished = true;
        }
    }
    for (std::uint64_t i = from; i < seq; ++i)
        slot(i).stage = Stage::free;
    written_ = seq;
    writing_ = false;
    if (finished) {
        finish(got);
        return;
    }
    if (pipe_windows_ != 0)
        free_slot_.signal();
    else
        wake(seq - from);
}

void ParallelStream::wake(std::uint64_t tasks)
{
    for (std::uint64_t i = 0; i < tasks && i < idle_; ++i)
        work_.signal();
}

void ParallelStream::finish(Outcome got)
{
    result_ = got;
    done_ = true;
    work_.broadcast();
    free_slot_.broadcast();
    if (pipe_started_)
        pipe_.stop();
}

// Fills the windows in order, ahead of the one to write by pipe_windows_ at
// most, until the pipe ends or the conversion does.
void ParallelStream::read_pipe(Locked& locked)
{
    while (!done_) {
        if (data_ended_ || claimed_ >= written_ + pipe_windows_) {
            free_slot_.wait(locked);
            continue;
        }
        Slot& s = slot(claimed_++);
        s.stage = Stage::taken;
        Part part;
        {
            const Unlocked unlocked(locked);
            s.window.data = s.window.room_end();
            part = pipe_.fill(s.window.data, settings::window);
        }
        if (done_)
            break;
        s.window.took(part);
        s.stage = Stage::read;
        wake(1);
        if (s.window.ended())
            break;
    }
}

