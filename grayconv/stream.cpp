#include "stream.hpp"

#include <sys/uio.h>

#include <cstdint>
#include <new>
#include <utility>

#include "chunk.hpp"
#include "level.hpp"
#include "ordered_join.hpp"
#include "pipe_reader.hpp"
#include "settings.hpp"
#include "threads.hpp"
#include "window.hpp"

namespace {

// width × height × 3, which may not fit: no file could hold a quarter of
// 2^64 samples, so the count stops at the largest whole pixel below it.
std::uint64_t samples_in(const Header& h)
{
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    return pixels > UINT64_MAX / 3 ? UINT64_MAX / 3 * 3 : pixels * 3;
}

// The bytes the pixels likely take, at four a sample as most images have
// them: what a pipe's image is judged large by before its bytes come.
std::uint64_t likely_bytes(std::uint64_t samples)
{
    return samples > UINT64_MAX / 4 ? UINT64_MAX : samples * 4;
}

// The text of a window of the given size: the pixel joined from the window
// before, in the slot before it, and its chunk's, whose bytes are the
// window's and the digits carried in.
std::size_t text_size(std::size_t window)
{
    return OrderedJoin::slot + Carry::most + window + text_room;
}

bool write_header(OutputFile& out, const Header& h)
{
    char head[64];
    char* p = head;
    *p++ = 'P';
    *p++ = '2';
    *p++ = '\n';
    p = level::put_number(p, h.width);
    *p++ = ' ';
    p = level::put_number(p, h.height);
    *p++ = '\n';
    p = level::put_number(p, h.maxval);
    iovec piece{head, static_cast<std::size_t>(p - head)};
    return output::write(out, &piece, 1);
}

// One window after another on this thread, in the first window's buffer.
Outcome convert_in_turn(WindowReader& reader, Window& w, const Header& h, OutputFile& out)
{
    const std::uint64_t total = samples_in(h);
    Buffer text;
    if (!text.allocate(text_size(w.capacity)))
        return Outcome::no_memory;
    OrderedJoin join(h.width, total);
    Frontier f;
    while (!join.image_whole()) {
        Chunk c{};
        window::chunk_of(w, f, c, h.width, total);
        c.text = reinterpret_cast<char*>(text.data()) + OrderedJoin::slot;
        convert_chunk(c);
        iovec piece{};
        const Outcome got = join.take(c, piece);
        if (got != Outcome::ok)
            return got;
        if (piece.iov_len != 0 && !output::write(out, &piece, 1))
            return Outcome::unwritable;
        if (join.image_whole())
            break;
        if (w.ended())
            return w.read.failed ? Outcome::unreadable : Outcome::malformed;
        f = window::after_chunk(w, f, c);
        if (window::refused_at_once(f))
            return Outcome::malformed;
        reader.read_next(w);
    }
    if (settings::teardown)
        text = Buffer();
    else
        text.leave();
    return Outcome::ok;
}

enum class Stage : unsigned char {
    free,        // its buffers wait for a window
    taken,       // a thread reads or counts it
    read,        // its bytes are there, to be counted
    counted,     // it may be placed once the window before is
    placed,      // its chunk may be converted
    converting,
    converted,   // its text may be written once the window before is
    past_end,    // after the window where the data ended: never converted
};

// The windows of a large image on several threads: see stream.hpp. All that
// the threads share is under one lock; a window's buffers belong to the
// thread that has taken it to read, count or convert it, and the output and
// the join to the thread that writes.
class Stream {
public:
    Stream(const Input& in, const Header& h, OutputFile& out)
        : in_(in), out_(out), width_(h.width), total_(samples_in(h)), join_(h.width, total_)
    {
    }
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Makes the windows, the first of them first, and starts the threads,
    // threads in all with the caller, and for a pipe its reader; a regular
    // file's second window starts at offset. False, with first as it was,
    // where fewer than two windows or no pipe reader can be had: the image
    // is then converted in turn.
    bool start(Window& first, std::uint64_t offset, unsigned threads);

    // The caller's part of the work, until the outcome is known.
    Outcome run();

private:
    struct Slot {
        Window window;
        Buffer text;
        Chunk chunk{};
        numbers::Count count{};
        std::uint64_t offset = 0;  // of a regular file's window
        Stage stage = Stage::free;
    };

    Slot& slot(std::uint64_t seq) { return slots_[seq % count_]; }

    static void* helper(void* self);
    static void* pipe_thread(void* self);
    void work(Locked& locked);
    void read_pipe(Locked& locked);

    bool may_write();
    Slot* placed_window();
    Slot* read_window();
    Slot* claim();
    void write(Locked& locked);
    void convert(Locked& locked, Slot& s);
    void count(Locked& locked, Slot& s);
    void read(Locked& locked, Slot& s);
    void place();
    void wake(std::uint64_t tasks);
    void finish(Outcome got);

    const Input& in_;
    OutputFile& out_;
    std::uint32_t width_;
    std::uint64_t total_;
    Slot slots_[settings::most_windows];
    unsigned count_ = 0;
    unsigned pipe_windows_ = 0;  // read ahead from a pipe at most; 0 for a regular file
    pthread_t helpers_[settings::max_threads] = {};
    unsigned helper_count_ = 0;
    pthread_t pipe_thread_{};
    bool pipe_started_ = false;
    PipeReader pipe_;

    Mutex mutex_;
    Condition work_;       // a thread waits for a task
    Condition free_slot_;  // the pipe's reader waits for a window to fill
    // Under mutex_.
    unsigned idle_ = 0;
    std::uint64_t claimed_ = 0;  // the windows taken to be read so far, in order
    std::uint64_t next_offset_ = 0;
    bool reads_ended_ = false;   // a read came up short: no more are taken
    std::uint64_t placed_ = 0;   // the next window to place
    Frontier frontier_;          // where the image stands at its start
    // The window after which no more are converted: the data ended in it, or
    // the digits it carries on are a sample too large already; and what the
    // run ends in there unless the image is whole.
    bool data_ended_ = false;
    std::uint64_t last_ = 0;
    Outcome end_ = Outcome::ok;
    std::uint64_t written_ = 0;  // the next window to write
    bool writing_ = false;
    bool done_ = false;
    Outcome result_ = Outcome::ok;
    // The thread that writes has these.
    OrderedJoin join_;
    iovec pieces_[settings::most_windows] = {};
};

Stream::~Stream()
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

bool Stream::start(Window& first, std::uint64_t offset, unsigned threads)
{
    unsigned wanted = threads * settings::windows_per_thread;
    wanted = wanted < 4 ? 4 : wanted > settings::most_windows ? settings::most_windows : wanted;
    if (!in_.regular && wanted > settings::pipe_windows)
        wanted = settings::pipe_windows;
    // The first window's buffer becomes the first slot's.
    const std::size_t first_text = text_size(first.capacity > settings::window ? first.capacity
                                                                              : settings::window);
    unsigned made = 1;
    while (made < wanted && slots_[made].window.allocate(settings::window) &&
           slots_[made].text.allocate(text_size(settings::window)))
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

Outcome Stream::run()
{
    Locked locked(mutex_);
    work(locked);
    return result_;
}

void* Stream::helper(void* self)
{
    Stream& s = *static_cast<Stream*>(self);
    Locked locked(s.mutex_);
    s.work(locked);
    return nullptr;
}

void* Stream::pipe_thread(void* self)
{
    Stream& s = *static_cast<Stream*>(self);
    Locked locked(s.mutex_);
    s.read_pipe(locked);
    return nullptr;
}

// Writing first, as it frees windows; then the window that waits longest for
// its conversion; then counting what a pipe brought; then reading on.
void Stream::work(Locked& locked)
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

bool Stream::may_write()
{
    return !writing_ && written_ < placed_ && slot(written_).stage == Stage::converted;
}

Stream::Slot* Stream::placed_window()
{
    for (std::uint64_t seq = written_; seq < placed_; ++seq)
        if (slot(seq).stage == Stage::placed)
            return &slot(seq);
    return nullptr;
}

Stream::Slot* Stream::read_window()
{
    for (std::uint64_t seq = placed_; seq < claimed_; ++seq)
        if (slot(seq).stage == Stage::read)
            return &slot(seq);
    return nullptr;
}

// The next window of a regular file, where a window is free for it.
Stream::Slot* Stream::claim()
{
    if (pipe_windows_ != 0 || reads_ended_ || data_ended_ || claimed_ >= written_ + count_)
        return nullptr;
    Slot& s = slot(claimed_++);
    s.stage = Stage::taken;
    s.offset = next_offset_;
    next_offset_ += settings::window;
    return &s;
}

void Stream::read(Locked& locked, Slot& s)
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

void Stream::count(Locked& locked, Slot& s)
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
void Stream::place()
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

void Stream::convert(Locked& locked, Slot& s)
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
void Stream::write(Locked& locked)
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

void Stream::wake(std::uint64_t tasks)
{
    for (std::uint64_t i = 0; i < tasks && i < idle_; ++i)
        work_.signal();
}

void Stream::finish(Outcome got)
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
void Stream::read_pipe(Locked& locked)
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

unsigned threads_for(unsigned cores, bool pipe)
{
    if (settings::forced_threads != 0)
        return settings::forced_threads;
    // Writing waits in the kernel much of the time, so a thread more than
    // the cores converts beside it; a pipe's reader has a thread of its own.
    unsigned threads = cores < 3 ? 3 : cores;
    threads -= pipe ? 1 : 0;
    return threads > settings::max_threads ? settings::max_threads : threads;
}

}  // namespace

Outcome convert_pixels(WindowReader& reader, const Header& header, OutputFile& out)
{
    if (!write_header(out, header))
        return Outcome::unwritable;
    if (samples_in(header) == 0)
        return Outcome::ok;  // nothing after the header is read
    const Input& in = reader.input();
    const bool large = likely_bytes(samples_in(header)) >= settings::parallel_min &&
                       (!in.regular || in.size >= settings::parallel_min);
    if (large && !in.regular)
        pipe_reader::grow(in.fd.get());
    Window& first = reader.rest_of_first();
    const unsigned cores = settings::forced_threads != 0 ? settings::forced_threads : usable_cores();
    if (large && cores >= 2 && first.capacity >= settings::window) {
        // The stream's windows and their bookkeeping take tens of KiB: they
        // live in static storage, as a run converts one image, not on a
        // stack that may be small (ulimit -s).
        alignas(Stream) static unsigned char room[sizeof(Stream)];
        Stream* const stream = new (room) Stream(in, header, out);
        Outcome got = Outcome::ok;
        const bool started =
            stream->start(first, reader.offset(), threads_for(cores, !in.regular));
        if (started)
            got = stream->run();
        // Its threads are idle now, or finish a window of no use. Unless a
        // build looks for leaks or runs the program again in the same
        // process (settings::teardown), they and its buffers are left to the
        // end of the process, which comes right after.
        if (settings::teardown)
            stream->~Stream();
        if (started)
            return got;
    }
    return convert_in_turn(reader, first, header, out);
}
