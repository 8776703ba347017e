#include "input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace input {

Outcome open(Input& in, const char* name)
{
    in.fd = Descriptor(::open(name, O_RDONLY | O_CLOEXEC));
    if (!in.fd)
        return Outcome::unreadable;
    struct stat st {};
    in.regular = fstat(in.fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    in.size = in.regular && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return Outcome::ok;
}

Part read_at(const Input& in, std::uint64_t offset, unsigned char* to, std::size_t want)
{
    Part part;
    while (part.got < want && !part.ended && !part.failed) {
        const std::uint64_t at = offset + part.got;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            part.failed = true;  // past what this system's offsets can name
            break;
        }
        const ssize_t r = ::pread(in.fd.get(), to + part.got, want - part.got, static_cast<off_t>(at));
        if (r > 0)
            part.got += static_cast<std::size_t>(r);
        else if (r == 0)
            part.ended = true;
        else if (errno != EINTR)
            part.failed = true;  // a folder fails here too: EISDIR
    }
    return part;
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
    const int fd = in.fd.get();
    while (part.got < capacity) {
        if (part.got != 0 && !readable(fd, false))
            break;
        const ssize_t r = ::read(fd, to + part.got, capacity - part.got);
        if (r > 0) {
            part.got += static_cast<std::size_t>(r);
        } else if (r == 0) {
            part.ended = true;
            break;
        } else if (errno == EINTR ||
                   ((errno == EAGAIN || errno == EWOULDBLOCK) && readable(fd, true))) {
            continue;  // a descriptor left non-blocking is waited for
        } else {
            part.failed = true;  // a folder fails here too: EISDIR
            break;
        }
    }
    return part;
}

}  // namespace input
