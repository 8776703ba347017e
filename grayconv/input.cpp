#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "settings.hpp"

namespace input {

namespace {

constexpr std::size_t page = Buffer::page;

std::size_t pages_for(std::uint64_t bytes)
{
    return bytes > settings::window ? settings::window
                                    : (static_cast<std::size_t>(bytes) + page - 1) / page * page;
}

std::size_t smaller(std::size_t a, std::size_t b) { return a < b ? a : b; }

// Reads the bytes from from to to of the window of a regular file, until
// they are all there, the file ends or a read fails.
void read_range(const Input& in, unsigned char* window, Part& part)
{
    unsigned char* const at = window + part.from;
    const std::size_t want = part.to - part.from;
    while (part.got < want && !part.ended && !part.failed) {
        const std::uint64_t offset = in.offset + part.from + part.got;
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            part.failed = true;  // past what this system's offsets can name
            break;
        }
        const ssize_t r =
            ::pread(in.fd, at + part.got, want - part.got, static_cast<off_t>(offset));
        if (r > 0)
            part.got += static_cast<std::size_t>(r);
        else if (r == 0)
            part.ended = true;
        else if (errno != EINTR)
            part.failed = true;
    }
}

// Whether a read of fd would return at once: data, its end or an error.
// With wait, until one of them comes.
bool readable(int fd, bool wait)
{
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    int r;
    do
        r = ::poll(&p, 1, wait ? -1 : 0);
    while (r < 0 && errno == EINTR);
    return r > 0;
}

// Reads a pipe, a FIFO or a terminal: at least one read, then more only
// while more is there already and the window has room. A writer that keeps
// up fills whole windows, so a large image is converted on every core, but
// nothing waits for data that has not been sent yet.
Part read_available(const Input& in)
{
    Part part;
    part.to = in.window;
    while (part.got < in.window) {
        if (part.got != 0 && !readable(in.fd, false))
            break;
        const ssize_t r = ::read(in.fd, in.buf + room + part.got, in.window - part.got);
        if (r > 0) {
            part.got += static_cast<std::size_t>(r);
        } else if (r == 0) {
            part.ended = true;
            break;
        } else if (errno == EINTR ||
                   ((errno == EAGAIN || errno == EWOULDBLOCK) && readable(in.fd, true))) {
            continue;  // a descriptor left non-blocking is waited for
        } else {
            part.failed = true;  // a folder fails here too: EISDIR
            break;
        }
    }
    return part;
}

// The data now runs to the end of what was read; its slack is zeroed.
void take(Input& in, const Part& last, std::size_t got)
{
    in.len = room + got;
    in.ended = last.ended;
    in.failed = last.failed;
    in.filled = got == in.window;
    in.offset += got;
    std::memset(in.buf + in.len, 0, slack);
}

void place_carry(Input& in, const unsigned char* carry, std::size_t n)
{
    if (n != 0)  // carry may be null then
        std::memcpy(in.buf + room - n, carry, n);
    in.pos = room - n;
}

}  // namespace

Outcome open(Input& in, const char* name)
{
    in.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return Outcome::unreadable;
    struct stat st {};
    in.regular = fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode);
    in.size = in.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // The first window holds the header and what follows it; the engine
    // makes it larger where the image needs it. Where memory is short, a
    // smaller one still works.
    std::size_t window = smaller(in.regular ? pages_for(in.size + 1) : settings::first_window,
                                 settings::first_window);
    while (!resize(in, window)) {
        if (window <= page)
            return Outcome::no_memory;
        window /= 2;
    }
    in.pos = in.len = room;
    std::memset(in.buf + room, 0, slack);
    return Outcome::ok;
}

void close(Input& in)
{
    // Everything needed has been read; a failed close loses nothing.
    if (in.fd >= 0)
        ::close(in.fd);
    in.fd = -1;
    in.memory = Buffer();
    in.buf = nullptr;
}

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

std::size_t window_wanted(const Input& in, std::size_t most)
{
    std::size_t want = in.window;
    if (in.filled)  // the data went on at least to the window's end
        want = smaller(2 * in.window, most);
    if (in.regular && in.size > in.offset)
        want = smaller(pages_for(in.size - in.offset + 1), most);
    return want > in.window ? want : in.window;
}

void next_window(Input& in, const unsigned char* carry, std::size_t n)
{
    Part part;
    if (in.regular) {
        part.to = in.window;
        read_range(in, in.buf + room, part);
    } else {
        part = read_available(in);
    }
    place_carry(in, carry, n);
    take(in, part, part.got);
}

void start_window(Input& in, const unsigned char* carry, std::size_t n)
{
    place_carry(in, carry, n);
}

void read_part(const Input& in, Part& part)
{
    read_range(in, in.buf + room, part);
}

bool ahead(Input& in, std::size_t window)
{
    if (in.spare.size() < room + window + slack) {
        Buffer larger;
        if (!larger.allocate(room + window + slack))
            return false;
        in.spare = std::move(larger);
    }
    in.spare_window = window;
    return true;
}

void read_part_ahead(const Input& in, Part& part)
{
    read_range(in, in.spare.data() + room, part);
}

void take_ahead(Input& in, const unsigned char* carry, std::size_t n, const Part* parts,
                unsigned count)
{
    std::swap(in.memory, in.spare);
    in.buf = in.memory.data();
    in.window = in.spare_window;
    in.spare_window = 0;
    start_window(in, carry, n);
    end_window(in, parts, count);
}

void end_window(Input& in, const Part* parts, unsigned count)
{
    // A part that came up short ends the data, as a read that returns
    // nothing would: what later parts found, of a file that grew meanwhile,
    // is not used.
    unsigned i = 0;
    while (i + 1 < count && parts[i].got == parts[i].to - parts[i].from)
        ++i;
    take(in, parts[i], parts[i].from + parts[i].got);
}

}  // namespace input
