#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "settings.hpp"
#include "window_reader.hpp"

namespace input {

Outcome open(Input& in, const char* name)
{
    in.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return Outcome::unreadable;
    struct stat st {};
    in.regular = fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode);
    in.size = in.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return window_reader::first_window(in) ? Outcome::ok : Outcome::no_memory;
}

void close(Input& in)
{
    // Everything needed has been read; a failed close loses nothing.
    if (in.fd >= 0)
        ::close(in.fd);
    in.fd = -1;
    if (settings::teardown) {
        in.memory = Buffer();
        in.spare = Buffer();
    } else {
        in.memory.leave();
        in.spare.leave();
    }
    in.buf = nullptr;
}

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

// A writer that keeps up fills whole windows, but nothing waits for data
// that has not been sent yet.
Part read_available(const Input& in, unsigned char* to, std::size_t capacity)
{
    Part part;
    part.to = capacity;
    while (part.got < capacity) {
        if (part.got != 0 && !readable(in.fd, false))
            break;
        const ssize_t r = ::read(in.fd, to + part.got, capacity - part.got);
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

}  // namespace input
