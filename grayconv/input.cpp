#include "input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "settings.hpp"

namespace input {

bool open(Input& in, const char* name)
{
    // A buffer that is not page-aligned copies markedly slower from the
    // kernel; room is a page, so the window starts on one too.
    constexpr std::size_t size = (room + settings::window + slack + 4095) / 4096 * 4096;
    in.buf = static_cast<unsigned char*>(std::aligned_alloc(4096, size));
    if (in.buf == nullptr)
        return false;
    in.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
        std::free(in.buf);
        in.buf = nullptr;
        return false;
    }
    in.pos = in.len = room;
    std::memset(in.buf + room, 0, slack);
    return true;
}

void close(Input& in)
{
    // Everything needed has been read; a failed close loses nothing.
    if (in.fd >= 0)
        ::close(in.fd);
    std::free(in.buf);
    in.fd = -1;
    in.buf = nullptr;
}

void next_window(Input& in, const unsigned char* carry, std::size_t n)
{
    if (n != 0)  // carry may be null then
        std::memcpy(in.buf + room - n, carry, n);
    in.pos = room - n;
    std::size_t got = 0;
    while (got < settings::window && more_to_come(in)) {
        const ssize_t r = ::read(in.fd, in.buf + room + got, settings::window - got);
        if (r > 0)
            got += static_cast<std::size_t>(r);
        else if (r == 0)
            in.ended = true;
        else if (errno != EINTR)
            in.failed = true;  // a folder fails here too: EISDIR
    }
    in.len = room + got;
    std::memset(in.buf + in.len, 0, slack);
}

}  // namespace input
