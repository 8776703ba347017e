#include "engine.hpp"

#include <sys/uio.h>

#include <cstdint>
#include <new>

#include "chunk_plan.hpp"
#include "level.hpp"
#include "numbers.hpp"
#include "ordered_join.hpp"
#include "settings.hpp"
#include "team_size.hpp"
#include "text_writer.hpp"
#include "threads.hpp"
#include "window_reader.hpp"

namespace {

// width × height × 3, which may not fit: no file could hold a quarter of
// 2^64 samples, so the count stops at the largest whole pixel below it.
std::uint64_t samples_in(const Header& h)
{
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    return pixels > UINT64_MAX / 3 ? UINT64_MAX / 3 * 3 : pixels * 3;
}

// Each sample takes a digit, and all but the last a separator.
std::uint64_t least_bytes(std::uint64_t samples)
{
    return samples > UINT64_MAX / 2 ? UINT64_MAX : samples * 2 - (samples != 0);
}

// The largest window worth reading for pixels of at least least bytes. A
// pipe keeps the smaller windows, which bound what is taken past the image.
std::size_t window_for(unsigned cores, std::uint64_t least, bool regular)
{
    if (cores < 2)
        return settings::window_one_core;
    return regular && least >= settings::large_image ? settings::window_large
                                                     : settings::window;
}

// The conversion, a window at a time: the plan of each window's chunks,
// their join in order and the hand-off of the text; the window reader
// brings the windows.
class Engine {
public:
    Engine(Input& in, const Header& h, OutputFile& out)
        : cores_(settings::forced_threads != 0 ? settings::forced_threads : usable_cores()),
          width_(h.width), total_(samples_in(h)),
          reader_(in, least_bytes(total_), window_for(cores_, least_bytes(total_), in.regular)),
          join_(h.width, total_), writer_(out), size_(1, true)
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
    // The chunks and parts a window is cut into: a few for each thread.
    unsigned most_chunks() const
    {
        return team_.size() > 1 ? team_.active() * settings::chunks_per_thread : 1;
    }
    static std::size_t text_for(std::size_t window)
    {
        return ChunkPlan::text_size(input::room + window);
    }
    bool reserve(std::size_t window) { return writer_.reserve(text_for(window)); }
    void go_parallel();
    Outcome convert_window();
    Outcome convert();

    unsigned cores_;  // wanted, the caller included
    std::uint32_t width_;
    std::uint64_t total_;
    WindowReader reader_;
    Team team_;
    bool team_started_ = false;
    ChunkPlan plan_;
    OrderedJoin join_;
    TextWriter writer_;
    TeamSize size_;
};

// Once the window is large enough for them, starts the writer and the team:
// as many threads as cores, less those the writer and a pipe's reader keep
// busy, but two at least. On two cores, two converting threads beside the
// writer beat one (the writer waits in the kernel much of the time), and
// each thread of a team that has a core to itself may spin between rounds.
void Engine::go_parallel()
{
    if (team_started_ || cores_ < 2 || !reader_.large(settings::parallel_min))
        return;
    team_started_ = true;
    writer_.start_background();
    unsigned threads = cores_;
    bool spin = false;
    if (settings::forced_threads == 0) {
        const unsigned others = (writer_.in_background() ? 1u : 0u) +
                                (reader_.reads_pipe_ahead() ? 1u : 0u);
        threads = cores_ > others + 2 ? cores_ - others : 2;
        spin = threads + others <= cores_;
    }
    team_.start(threads - 1, spin);
    size_ = TeamSize(team_.size(), settings::forced_threads != 0);
}

Outcome Engine::convert_window()
{
    auto grant = [this](std::size_t window) { return reserve(window); };
    auto read_ahead = [this](unsigned i) { reader_.read_ahead(i); };
    const unsigned ahead = reader_.plan_ahead(most_chunks(), grant);
    const unsigned char* const begin = reader_.begin();
    const unsigned char* const end = reader_.end();
    if (end == begin) {
        team_.run(read_ahead, ahead);
        return Outcome::ok;
    }
    plan_.make(begin, end, most_chunks(), writer_.text(), width_,
               total_, join_.progress(), team_, reader_.counted());
    plan_.convert(team_, read_ahead, ahead);
    int count = 0;
    const Outcome got = join_.join(plan_, writer_.pieces(), count);
    if (got != Outcome::ok)
        return got;
    return writer_.hand_over(count);
}

// While the image is not whole: convert this window, go to the next.
Outcome Engine::convert()
{
    auto grant = [this](std::size_t window) { return reserve(window); };
    if (!reserve(reader_.window()))
        return Outcome::no_memory;
    if (cores_ > 1)
        reader_.read_pipe_ahead(grant);
    while (!join_.image_whole()) {
        go_parallel();
        const std::uint64_t start = team_.size() > 1 ? monotonic_ns() : 0;
        const auto bytes = static_cast<std::size_t>(reader_.end() - reader_.begin());
        Outcome got = convert_window();
        if (got != Outcome::ok || join_.image_whole())
            return got;
        got = reader_.next(join_.progress().in_comment, team_, most_chunks(), grant);
        if (got != Outcome::ok)
            return got;
        // The time from one window to the next, waiting for a pipe or the
        // writer included: fewer threads that are not slower deliver as
        // much. Full windows only: not the first, nor a pipe's trickle.
        if (start != 0 && bytes >= settings::window / 2) {
            size_.measured(bytes, monotonic_ns() - start, writer_.waited());
            team_.set_active(size_.active());
        }
    }
    return Outcome::ok;
}

// Ends with the last text written, or, where the conversion failed, with
// no write still going on: the output file is the caller's again.
Outcome Engine::run()
{
    const Outcome got = convert();
    const Outcome written = writer_.finish();
    return got != Outcome::ok ? got : written;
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
    // Its threads are idle now. Unless a build looks for leaks or runs the
    // program again in the same process (settings::teardown), they and its
    // buffers are left to the end of the process, which comes right after.
    if (settings::teardown)
        engine->~Engine();
    return got;
}
