// The start and the end of the stream of windows on several threads
// (parallel_stream.hpp): its windows and threads made, the stream begun on
// the first window, a pipe read into the windows by a thread of its own, and
// all of it stopped.
#include "parallel_stream.hpp"

#include <utility>

namespace {
constexpr auto order = std::memory_order_seq_cst;
}  // namespace

ParallelStream::~ParallelStream()
{
    done_.store(true, order);
    events_.notify_all();
    room_.notify();
    if (spawned_)
        pthread_join(spawner_, nullptr);
    if (pipe_started_.load(order)) {
        pipe_.stop();
        pthread_join(pipe_thread_, nullptr);
    }
    for (unsigned i = 0; i < helper_count_.load(order); ++i)
        pthread_join(helpers_[i], nullptr);
}

bool ParallelStream::prepare()
{
    unsigned wanted = threads_ * settings::windows_per_thread;
    wanted = wanted < 4 ? 4 : wanted > settings::most_windows ? settings::most_windows : wanted;
    if (!in_.regular && wanted > settings::pipe_windows)
        wanted = settings::pipe_windows;
    // The windows and their texts in one block, each a whole number of
    // pages: the system gives it pages as they are first used, by the
    // threads that use them. The first window's buffer becomes the first
    // slot's when the stream begins, and its text may be as long as a first
    // window's.
    const std::size_t window_size = Buffer::whole_pages(Window::size_for(settings::window));
    const std::size_t text_size = Buffer::whole_pages(OrderedJoin::text_size(settings::window));
    while (!arena_.allocate((wanted - 1) * (window_size + text_size))) {
        if (wanted <= 2)
            return false;
        wanted /= 2;
    }
    if (!slots_[0].text.allocate(OrderedJoin::text_size(settings::first_window)))
        return false;
    count_ = wanted;
    for (unsigned i = 1; i < count_; ++i) {
        unsigned char* const at = arena_.data() + (i - 1) * (window_size + text_size);
        slots_[i].window.place_in(at, settings::window);
        slots_[i].text.borrow(at + window_size, text_size);
    }
    // A stack for each helper and one for a pipe's reader.
    if (!stacks_.make(threads_ + 1))
        return false;
    spawned_ = stacks_.start(0, spawner_, spawner, this);
    return spawned_;
}

// Starts the other helpers, and becomes one of them.
void* ParallelStream::spawner(void* self)
{
    ParallelStream& s = *static_cast<ParallelStream*>(self);
    for (unsigned i = 2; i < s.threads_ && i <= settings::max_threads; ++i) {
        if (!s.stacks_.start(i - 1, s.helpers_[i - 2], helper, self))
            break;
        s.helper_count_.store(i - 1, order);
    }
    s.work();
    return nullptr;
}

bool ParallelStream::begin(Window& first, std::uint64_t offset, const Header& header,
                           OutputFile& out)
{
    pipe_windows_ = in_.regular ? 0 : count_;
    out_ = &out;
    width_ = header.width;
    total_ = std::uint64_t{header.width} * header.height * 3;
    join_ = OrderedJoin(width_, total_);
    slots_[0].window = std::move(first);
    slots_[0].stage.store(Stage::read, order);
    second_offset_ = offset;
    reads_ended_.store(slots_[0].window.ended(), order);
    claimed_.store(1, order);
    filled_.store(1, order);
    if (!in_.regular) {
        pipe_started_.store(pipe_.open(in_.fd.get()) &&
                                stacks_.start(threads_, pipe_thread_, pipe_thread, this),
                            order);
        if (!pipe_started_.load(order)) {
            first = std::move(slots_[0].window);
            return false;
        }
    }
    begun_.store(true, order);
    events_.notify_all();
    room_.notify();
    return true;
}

Outcome ParallelStream::run()
{
    work();
    return result_;
}

void* ParallelStream::helper(void* self)
{
    static_cast<ParallelStream*>(self)->work();
    return nullptr;
}

void* ParallelStream::pipe_thread(void* self)
{
    static_cast<ParallelStream*>(self)->read_pipe();
    return nullptr;
}

// Fills the windows in order, ahead of the one to write by pipe_windows_ at
// most, until the pipe ends or the conversion does.
void ParallelStream::read_pipe()
{
    for (;;) {
        const std::uint32_t seen = room_.prepare();
        if (done_.load(order))
            return;
        const std::uint64_t next = claimed_.load(order);
        if (!begun_.load(order) || data_ended_.load(order) ||
            next >= written_.load(order) + pipe_windows_) {
            room_.wait(seen);
            continue;
        }
        claimed_.store(next + 1, order);
        Slot& s = slot(next);
        s.window.data = s.window.room_end();
        const Part part = pipe_.fill(s.window.data, settings::window);
        if (done_.load(order))
            break;
        s.window.took(part);
        s.stage.store(Stage::read, order);
        filled_.store(next + 1, order);
        events_.notify();
        if (s.window.ended())
            break;
    }
}
