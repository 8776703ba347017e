#include "engine.hpp"

#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chunk.hpp"
#include "level.hpp"
#include "numbers.hpp"
#include "settings.hpp"
#include "threads.hpp"

namespace {

// Room before each chunk's text for the pixel that joins it to the chunks
// before, and room after it: a chunk's text is at most 16 bytes longer than
// its bytes, since every pixel but its last is written in fewer bytes than
// its samples take.
constexpr std::size_t slot = 16;
constexpr std::size_t chunk_room = 64;

// A number carried over to the next window keeps its value, or at least its
// being too large: leading zeros go and eleven digits are always too many.
// The run starts right after a byte that is no digit (a window never starts
// inside a number), so it is a whole number, or digits within a comment,
// which mean nothing either way.
constexpr std::size_t carry_max = 11;

std::size_t compress_digits(const unsigned char* p, const unsigned char* end,
                            unsigned char (&carry)[carry_max])
{
    if (p == end)
        return 0;
    while (p + 1 < end && *p == '0')
        ++p;
    const auto n = static_cast<std::size_t>(end - p);
    if (n > carry_max - 1) {
        std::memcpy(carry, "10000000000", carry_max);
        return carry_max;
    }
    std::memcpy(carry, p, n);
    return n;
}

struct Engine {
    Input& in;
    OutputFile& out;
    std::uint32_t width;
    std::uint64_t total;  // samples in the image
    unsigned threads;     // wanted, the caller included
    Team team;
    bool team_started = false;
    Background writer;  // writes one window's text while the next is converted

    unsigned max_chunks;
    Chunk* chunks = nullptr;
    numbers::Count* counts = nullptr;
    // Two of each, so that the text of one window can be written while that
    // of the next is made.
    iovec* pieces[2] = {nullptr, nullptr};
    char* text[2] = {nullptr, nullptr};
    unsigned side = 0;  // the text being made
    iovec* handed = nullptr;  // the pieces of the text handed to the writer
    int handed_count = 0;

    // What one window hands on to the next.
    std::uint64_t taken = 0;  // samples read so far
    bool in_comment = false;
    std::uint32_t pending[3] = {0, 0, 0};  // samples of a pixel not yet whole
    unsigned pendings = 0;

    // The window being converted.
    const unsigned char* begin = nullptr;
    unsigned n = 0;

    Engine(Input& i, OutputFile& o, const Header& h)
        : in(i), out(o), width(h.width), total(samples_in(h)),
          threads(settings::forced_threads != 0 ? settings::forced_threads : usable_cores()),
          max_chunks(threads > 1 ? threads * settings::chunks_per_thread : 1)
    {
    }
    ~Engine()
    {
        if (writer.started())
            writer.stop();
        if (team_started)
            team.stop();
        std::free(chunks);
        std::free(counts);
        for (unsigned i = 0; i < 2; ++i) {
            std::free(pieces[i]);
            std::free(text[i]);
        }
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // width × height × 3, which may not fit: no file could hold a quarter of
    // 2^64 samples, so the count stops at the largest whole pixel below it.
    static std::uint64_t samples_in(const Header& h)
    {
        const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
        return pixels > UINT64_MAX / 3 ? UINT64_MAX / 3 * 3 : pixels * 3;
    }

    bool allocate()
    {
        chunks = static_cast<Chunk*>(std::calloc(max_chunks, sizeof *chunks));
        counts = static_cast<numbers::Count*>(std::calloc(max_chunks, sizeof *counts));
        bool ok = chunks != nullptr && counts != nullptr;
        // With one thread there is no writer, and one text is enough.
        for (unsigned i = 0; i < (threads > 1 ? 2u : 1u); ++i) {
            pieces[i] = static_cast<iovec*>(std::calloc(max_chunks, sizeof *pieces[i]));
            text[i] = static_cast<char*>(
                std::malloc(input::room + settings::window + max_chunks * chunk_room));
            ok = ok && pieces[i] != nullptr && text[i] != nullptr;
        }
        return ok;
    }

    Outcome run();
    void go_parallel(std::size_t length);
    Outcome convert_window(const unsigned char* end);
    void cut_into_chunks(const unsigned char* end);
    Outcome put_in_order();
    Outcome hand_over(int count);
    Outcome finish();
};

bool write_task(void* context)
{
    auto& e = *static_cast<Engine*>(context);
    return output::write(e.out, e.handed, e.handed_count);
}

void count_task(void* context, unsigned i)
{
    auto& e = *static_cast<Engine*>(context);
    const Chunk& c = e.chunks[i];
    e.counts[i] = numbers::count_numbers(c.begin, c.end, c.continues);
}

void convert_task(void* context, unsigned i)
{
    convert_chunk(static_cast<Engine*>(context)->chunks[i]);
}

// Cuts [begin, end) into chunks and gives each the state it begins in and the
// index of its first sample, from the counts of the chunks before it.
void Engine::cut_into_chunks(const unsigned char* end)
{
    const auto length = static_cast<std::size_t>(end - begin);
    n = 1;
    if (team.size() > 1) {
        const std::size_t most = length / settings::chunk_min;
        n = most < 1 ? 1 : most < max_chunks ? static_cast<unsigned>(most) : max_chunks;
    }
    for (unsigned i = 0; i < n; ++i) {
        Chunk& c = chunks[i];
        const std::size_t from = length * i / n;
        c.begin = begin + from;
        c.end = begin + length * (i + 1) / n;
        c.continues = i > 0 && numbers::is_digit(c.begin[-1]);
        c.width = width;
        c.text = text[side] + from + i * chunk_room + slot;
    }
    if (n > 1)
        team.run(count_task, this, n - 1);  // the last chunk's count is never needed
    bool state = in_comment;
    std::uint64_t first = taken;
    for (unsigned i = 0; i < n; ++i) {
        Chunk& c = chunks[i];
        c.in_comment = state;
        c.first = first;
        c.limit = first < total ? total - first : 0;
        if (i + 1 < n) {
            first += counts[i].numbers[state];
            state = counts[i].ends_in_comment[state];
        }
    }
}

// Takes the first error in file order, joins the pixels that chunks share and
// writes the text of the window.
Outcome Engine::put_in_order()
{
    int count = 0;
    for (unsigned i = 0; i < n && taken < total; ++i) {
        Chunk& c = chunks[i];
        if (c.error != Outcome::ok)
            return c.error;
        char* lead = c.text;
        for (unsigned h = 0; h < c.heads; ++h) {
            pending[pendings++] = c.head[h];
            if (pendings == 3) {
                const std::uint64_t pixel = (c.first + c.heads) / 3 - 1;
                char joined[slot];
                const char* stop =
                    put_pixel(joined, pending[0], pending[1], pending[2], pixel % width == 0);
                const auto length = static_cast<std::size_t>(stop - joined);
                lead -= length;
                std::memcpy(lead, joined, length);
                pendings = 0;
            }
        }
        for (unsigned t = 0; t < c.tails; ++t)
            pending[pendings++] = c.tail[t];
        const auto length = static_cast<std::size_t>(c.text + c.text_length - lead);
        if (length != 0)
            pieces[side][count++] = {lead, length};
        taken = c.first + c.samples;
        in_comment = c.ends_in_comment;
    }
    return hand_over(count);
}

// Writes the text just made, in the background when there is a writer: it
// is handed over once the text before is written, and a failure of that
// write ends the conversion.
Outcome Engine::hand_over(int count)
{
    if (!writer.started())
        return output::write(out, pieces[side], count) ? Outcome::ok : Outcome::unwritable;
    if (!writer.wait())
        return Outcome::unwritable;
    handed = pieces[side];
    handed_count = count;
    side ^= 1;
    writer.post(write_task, this);
    return Outcome::ok;
}

// Waits for the last text to be written.
Outcome Engine::finish()
{
    if (writer.started() && !writer.wait())
        return Outcome::unwritable;
    return Outcome::ok;
}

// Starts the team and the writer at the first window large enough for them.
void Engine::go_parallel(std::size_t length)
{
    if (team_started || threads < 2 || length < settings::parallel_min)
        return;
    team.start(threads - 1);
    team_started = true;
    writer.start();  // without it, the text is written in turn
}

Outcome Engine::convert_window(const unsigned char* end)
{
    if (end == begin)
        return Outcome::ok;
    cut_into_chunks(end);
    team.run(convert_task, this, n);
    return put_in_order();
}

Outcome Engine::run()
{
    while (taken < total) {
        begin = in.buf + in.pos;
        const unsigned char* end = in.buf + in.len;
        // Unless the file has ended, the window stops before its last run of
        // digits, which may go on in the next window.
        unsigned char carry[carry_max];
        std::size_t carried = 0;
        if (!in.ended) {
            const unsigned char* cut = end;
            while (cut > begin && numbers::is_digit(cut[-1]))
                --cut;
            carried = compress_digits(cut, end, carry);
            end = cut;
        }
        go_parallel(static_cast<std::size_t>(in.buf + in.len - begin));
        if (team_started)
            input::read_ahead(in);  // the next window, while this one is converted
        const Outcome got = convert_window(end);
        if (got != Outcome::ok)
            return got;
        if (taken == total)
            break;
        // Eleven digits carried outside a comment are a sample too large,
        // whatever follows: reading on could only delay the error, or never
        // meet it at all in an endless run of digits.
        if (carried == carry_max && !in_comment)
            return Outcome::malformed;
        if (!input::more_to_come(in))  // the image is not whole
            return in.failed ? Outcome::unreadable : Outcome::malformed;
        input::next_window(in, carry, carried);
    }
    return finish();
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

    Outcome got = Outcome::unwritable;  // no memory to convert in: nothing can be written
    {
        Engine engine(in, out, header);
        if (engine.allocate())
            got = engine.run();
    }
    // Only the calling thread is left to commit or discard the output file.
    input::stop_reading_ahead(in);
    return got;
}
