#include "engine.hpp"

#include <sys/uio.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "chunk_plan.hpp"
#include "level.hpp"
#include "numbers.hpp"
#include "ordered_join.hpp"
#include "settings.hpp"
#include "text_writer.hpp"
#include "threads.hpp"

namespace {

// A number carried over to the next window keeps its value, or at least its
// being too large: leading zeros go and eleven digits are always too many.
// The run starts right after a byte that is no digit (a window never starts
// inside a number), so it is a whole number, or digits within a comment,
// which mean nothing either way.
constexpr std::size_t carry_max = 11;

struct Carry {
    unsigned char digits[carry_max];
    std::size_t n = 0;
};

Carry compress_digits(const unsigned char* p, const unsigned char* end)
{
    Carry carry;
    if (p == end)
        return carry;
    while (p + 1 < end && *p == '0')
        ++p;
    const auto n = static_cast<std::size_t>(end - p);
    if (n > carry_max - 1) {
        std::memcpy(carry.digits, "10000000000", carry_max);
        carry.n = carry_max;
        return carry;
    }
    std::memcpy(carry.digits, p, n);
    carry.n = n;
    return carry;
}

// width × height × 3, which may not fit: no file could hold a quarter of
// 2^64 samples, so the count stops at the largest whole pixel below it.
std::uint64_t samples_in(const Header& h)
{
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    return pixels > UINT64_MAX / 3 ? UINT64_MAX / 3 * 3 : pixels * 3;
}

// The conversion, a window at a time: the input's windows, the plan of each
// window's chunks, their join in order and the hand-off of the text.
class Engine {
public:
    Engine(Input& in, const Header& h, OutputFile& out)
        : in_(in), width_(h.width), total_(samples_in(h)),
          threads_(settings::forced_threads != 0 ? settings::forced_threads : usable_cores()),
          join_(h.width, samples_in(h)), writer_(out)
    {
    }
    ~Engine()
    {
        if (team_started_)
            team_.stop();
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Outcome run();

private:
    unsigned most_chunks() const { return team_.size() * settings::chunks_per_thread; }
    static std::size_t text_for(std::size_t window)
    {
        return ChunkPlan::text_size(input::room + window);
    }
    void go_parallel();
    std::size_t most_window() const;
    void grow_window();
    unsigned cut_into_parts(std::size_t window);
    unsigned plan_ahead();
    Outcome convert_window(const unsigned char* begin, const unsigned char* end, unsigned ahead);
    void read_window(const Carry& carry);

    Input& in_;
    std::uint32_t width_;
    std::uint64_t total_;
    unsigned threads_;  // wanted, the caller included
    Team team_;
    bool team_started_ = false;
    ChunkPlan plan_;
    OrderedJoin join_;
    TextWriter writer_;
    Part parts_[settings::max_chunks];
};

// Starts the team and the writer once the window is large enough for them.
void Engine::go_parallel()
{
    if (team_started_ || threads_ < 2 || in_.window < settings::parallel_min)
        return;
    team_.start(threads_ - 1);
    team_started_ = true;
    writer_.start_background();
}

std::size_t Engine::most_window() const
{
    return threads_ > 1 ? settings::window : settings::window_one_core;
}

// Makes the window as large as the data ahead needs, where the memory for
// it and for its text can be had; otherwise the window stays as it is.
void Engine::grow_window()
{
    const std::size_t wanted = input::window_wanted(in_, most_window());
    if (wanted > in_.window && writer_.reserve(text_for(wanted)))
        input::resize(in_, wanted);
}

// Cuts a window into parts that threads read on their own.
unsigned Engine::cut_into_parts(std::size_t window)
{
    const std::size_t fit = window / settings::chunk_min;
    const unsigned most = most_chunks();
    const unsigned n = fit < 1 ? 1 : fit < most ? static_cast<unsigned>(fit) : most;
    for (unsigned i = 0; i < n; ++i)
        parts_[i] = Part{window * i / n, window * (i + 1) / n, 0, false, false};
    return n;
}

// With a team, the next window of a regular file is read ahead, in parts,
// while this one is converted: the number of parts, or 0 where there is no
// next window or no memory for it.
unsigned Engine::plan_ahead()
{
    if (team_.size() < 2 || !in_.regular || !input::more_to_come(in_))
        return 0;
    std::size_t wanted = input::window_wanted(in_, most_window());
    if (wanted > in_.window && !writer_.reserve(text_for(wanted)))
        wanted = in_.window;
    if (!input::ahead(in_, wanted))
        return 0;
    return cut_into_parts(wanted);
}

Outcome Engine::convert_window(const unsigned char* begin, const unsigned char* end,
                               unsigned ahead)
{
    auto read_ahead = [this](unsigned i) { input::read_part_ahead(in_, parts_[i]); };
    if (end == begin) {
        team_.run(read_ahead, ahead);
        return Outcome::ok;
    }
    plan_.make(begin, end, team_.size() > 1 ? most_chunks() : 1, writer_.text(), width_,
               total_, join_.progress(), team_);
    plan_.convert(team_, read_ahead, ahead);
    int count = 0;
    const Outcome got = join_.join(plan_, writer_.pieces(), count);
    if (got != Outcome::ok)
        return got;
    return writer_.hand_over(count);
}

// Reads the next window, where it was not read ahead: a regular file on
// every thread, each reading its own part of the window, anything else in
// turn.
void Engine::read_window(const Carry& carry)
{
    if (!in_.regular || team_.size() < 2) {
        input::next_window(in_, carry.digits, carry.n);
        return;
    }
    const unsigned n = cut_into_parts(in_.window);
    input::start_window(in_, carry.digits, carry.n);
    auto read = [this](unsigned i) { input::read_part(in_, parts_[i]); };
    team_.run(read, n);
    input::end_window(in_, parts_, n);
}

Outcome Engine::run()
{
    if (!writer_.reserve(text_for(in_.window)))
        return Outcome::no_memory;
    while (!join_.image_whole()) {
        go_parallel();
        const unsigned char* const begin = in_.buf + in_.pos;
        const unsigned char* end = in_.buf + in_.len;
        // Unless the file has ended, the window stops before its last run of
        // digits, which may go on in the next window.
        Carry carry;
        if (!in_.ended) {
            const unsigned char* cut = end;
            while (cut > begin && numbers::is_digit(cut[-1]))
                --cut;
            carry = compress_digits(cut, end);
            end = cut;
        }
        const unsigned ahead = plan_ahead();
        const Outcome got = convert_window(begin, end, ahead);
        if (got != Outcome::ok)
            return got;
        if (join_.image_whole())
            break;
        // Eleven digits carried outside a comment are a sample too large,
        // whatever follows: reading on could only delay the error, or never
        // meet it at all in an endless run of digits.
        if (carry.n == carry_max && !join_.progress().in_comment)
            return Outcome::malformed;
        if (!input::more_to_come(in_))  // the image is not whole
            return in_.failed ? Outcome::unreadable : Outcome::malformed;
        if (ahead != 0) {
            input::take_ahead(in_, carry.digits, carry.n, parts_, ahead);
        } else {
            grow_window();
            go_parallel();
            read_window(carry);
        }
    }
    return writer_.finish();
}

}  // namespace

Outcome convert_pixels(Input& in, const Header& header, OutputFile& out)
{
    char head[64];
    char* p = head;
    *p++ = 'P';
    *p++ = '2';
    *p++ = '\n';
    p = level::put_number(p, header.width);
    *p++ = ' ';
    p = level::put_number(p, header.height);
    *p++ = '\n';
    p = level::put_number(p, header.maxval);
    iovec piece{head, static_cast<std::size_t>(p - head)};
    if (!output::write(out, &piece, 1))
        return Outcome::unwritable;
    // The engine's plan, parts and text pieces take tens of KiB: they live
    // in static storage, as a run converts one image, not on a stack that
    // may be small (ulimit -s).
    alignas(Engine) static unsigned char room[sizeof(Engine)];
    Engine* const engine = new (room) Engine(in, header, out);
    const Outcome got = engine->run();
    engine->~Engine();
    return got;
}
