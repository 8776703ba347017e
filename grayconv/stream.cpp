#include "stream.hpp"

#include <sys/uio.h>

#include <cstdint>
#include <new>
#include <utility>

#include "chunk.hpp"
#include "level.hpp"
#include "ordered_join.hpp"
#include "parallel_stream.hpp"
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
    if (!text.allocate(OrderedJoin::text_size(w.capacity)))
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

unsigned threads_for(unsigned cores, bool pipe)
{
    if (settings::forced_threads != 0)
        return settings::forced_threads;
    // A thread a core, and on two cores a third, as writing waits in the
    // kernel much of the time.
    unsigned threads = cores < 3 ? 3 : cores;
    // A pipe's reader has a thread of its own, and the process at the pipe's
    // other end, which writes what the reader takes, needs a core too: the
    // threads watching for work would take it.
    if (pipe)
        threads = threads < 4 ? 2 : threads - 2;
    return threads > settings::max_threads ? settings::max_threads : threads;
}

}  // namespace

Crew::Crew(const Input& in)
{
    const unsigned usable = usable_cores();
    const unsigned cores = settings::forced_threads != 0 ? settings::forced_threads : usable;
    if (cores < 2 || (in.regular && in.size < settings::parallel_min))
        return;
    // The stream's windows and their bookkeeping take tens of KiB: they
    // live in static storage, as a run converts one image, not on a stack
    // that may be small (ulimit -s).
    alignas(ParallelStream) static unsigned char room[sizeof(ParallelStream)];
    const unsigned threads = threads_for(cores, !in.regular);
    const bool spin = threads + (in.regular ? 0u : 1u) <= usable;
    stream_ = new (room) ParallelStream(in, threads, spin);
    if (!stream_->prepare()) {
        stream_->~ParallelStream();
        stream_ = nullptr;
    }
}

Crew::~Crew()
{
    if (settings::teardown && stream_ != nullptr)
        stream_->~ParallelStream();
}

Outcome convert_pixels(WindowReader& reader, const Header& header, OutputFile& out, Crew& crew)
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
    // Its threads are idle once it has run, or finish a window of no use.
    // The first window's buffer is read into again as a later window's.
    if (large && crew.stream_ != nullptr && first.capacity >= settings::window &&
        crew.stream_->begin(first, reader.offset(), header, out))
        return crew.stream_->run();
    return convert_in_turn(reader, first, header, out);
}
