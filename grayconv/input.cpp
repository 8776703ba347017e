#include "input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "settings.hpp"

namespace input {

namespace {

// A buffer that is not page-aligned copies markedly slower from the kernel;
// room is a page, so the window starts on one too.
unsigned char* new_buffer()
{
    constexpr std::size_t size = (room + settings::window + slack + 4095) / 4096 * 4096;
    return static_cast<unsigned char*>(std::aligned_alloc(4096, size));
}

// Reads a window's worth of a regular file into window, or less at its end
// or on a read error. A pipe, a FIFO or a terminal is read once: a read
// returns what is there, and the conversion goes on with it rather than wait
// for data that may come late or never.
Fill fill(int fd, unsigned char* window, bool regular)
{
    Fill f;
    while (f.got < settings::window && !f.ended && !f.failed && (regular || f.got == 0)) {
        const ssize_t r = ::read(fd, window + f.got, settings::window - f.got);
        if (r > 0)
            f.got += static_cast<std::size_t>(r);
        else if (r == 0)
            f.ended = true;
        else if (errno != EINTR)
            f.failed = true;  // a folder fails here too: EISDIR
    }
    return f;
}

bool read_job(void* context)
{
    auto& in = *static_cast<Input*>(context);
    in.ahead = fill(in.fd, in.spare + room, true);
    return true;
}

}  // namespace

bool open(Input& in, const char* name)
{
    in.buf = new_buffer();
    if (in.buf == nullptr)
        return false;
    in.fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
        std::free(in.buf);
        in.buf = nullptr;
        return false;
    }
    struct stat st {};
    in.regular = fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode);
    in.pos = in.len = room;
    std::memset(in.buf + room, 0, slack);
    return true;
}

void stop_reading_ahead(Input& in)
{
    if (in.reader.started())
        in.reader.stop();  // a read of a regular file ends soon
    in.reading = false;
}

void close(Input& in)
{
    stop_reading_ahead(in);
    // Everything needed has been read; a failed close loses nothing.
    if (in.fd >= 0)
        ::close(in.fd);
    std::free(in.buf);
    std::free(in.spare);
    in.fd = -1;
    in.buf = in.spare = nullptr;
}

void read_ahead(Input& in)
{
    if (!in.regular || !more_to_come(in) || in.reading)
        return;
    if (in.spare == nullptr && (in.spare = new_buffer()) == nullptr)
        return;
    if (!in.reader.started() && !in.reader.start())
        return;
    in.reading = true;
    in.reader.post(read_job, &in);
}

void next_window(Input& in, const unsigned char* carry, std::size_t n)
{
    Fill f;
    if (in.reading) {
        in.reader.wait();
        in.reading = false;
        unsigned char* const read = in.spare;
        in.spare = in.buf;
        in.buf = read;
        f = in.ahead;
    } else {
        f = fill(in.fd, in.buf + room, in.regular);
    }
    if (n != 0)  // carry may be null then
        std::memcpy(in.buf + room - n, carry, n);
    in.pos = room - n;
    in.len = room + f.got;
    in.ended = f.ended;
    in.failed = f.failed;
    std::memset(in.buf + in.len, 0, slack);
}

}  // namespace input
