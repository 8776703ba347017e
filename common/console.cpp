#include "console.hpp"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace console {

namespace {

// Whitespace as the C library knows it: blank, \t, \n, \v, \f and \r.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Waits until standard input has a byte, its end or an error to give. A
// parent may leave the descriptor non-blocking (O_NONBLOCK belongs to the
// open pipe or terminal, shared with it), and then a read with nothing there
// yet fails with EAGAIN; that means "not yet", not the end. The flag is left
// as it is, since changing it would change it for the parent too.
bool wait_for_input()
{
    pollfd in{};
    in.fd = 0;
    in.events = POLLIN;
    for (;;) {
        const int ready = poll(&in, 1, -1);
        if (ready > 0)
            return true;  // the read that follows tells data, end and error apart
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// The next byte of standard input, or -1 at its end or on a read error.
// Standard input may be a pipe shared with the programs run after this one,
// so it is read a byte at a time, past stdio: a buffered read would take the
// bytes after the name along with it.
int next_byte()
{
    unsigned char c;
    for (;;) {
        const ssize_t got = read(0, &c, 1);
        if (got == 1)
            return c;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_input())
            continue;
        return -1;
    }
}

// Takes a pending SIGPIPE, if there is one, off the thread and the process;
// true if another process sent it.
bool take_sigpipe()
{
    const sigset_t set = signals::only(SIGPIPE);
    const timespec now{};
    siginfo_t info{};
    int got;
    do
        got = sigtimedwait(&set, &info, &now);
    while (got < 0 && errno == EINTR);
    return got == SIGPIPE && info.si_code == SI_USER && info.si_pid != getpid();
}

// At a terminal, reads what is left of the line the name came on: what
// standard input holds now, up to and including its line end. It never waits
// for more typing, so a line sent without its end (Ctrl-D) is read as far as
// it goes.
void finish_typed_line()
{
    for (;;) {
        pollfd in{};
        in.fd = 0;
        in.events = POLLIN;
        int ready;
        do
            ready = poll(&in, 1, 0);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0 || (in.revents & POLLIN) == 0)
            return;
        unsigned char c;
        ssize_t got;
        do
            got = read(0, &c, 1);
        while (got < 0 && errno == EINTR);
        if (got != 1 || c == '\n' || c == '\r')
            return;
    }
}

}  // namespace

Name read_name(char (&name)[name_max + 1])
{
    int c;
    do
        c = next_byte();
    while (is_space(c));
    if (c < 0)
        return Name::missing;
    // A refused word is still read to its end, so that the next reader of
    // standard input starts after it, as it would after a usable name.
    std::size_t len = 0;
    bool usable = true;
    for (; c >= 0 && !is_space(c); c = next_byte()) {
        if (len == name_max || c == '\0')
            usable = false;
        else
            name[len++] = static_cast<char>(c);
    }
    if (c >= 0 && c != '\n' && c != '\r' && isatty(0) == 1)
        finish_typed_line();
    if (!usable)
        return Name::unusable;
    name[len] = '\0';
    return Name::ok;
}

// SIGPIPE is blocked rather than ignored: a write into a closed pipe then
// fails with EPIPE and leaves the signal pending, where it is taken off again
// before the mask is restored. A SIGPIPE that another process sent is told
// apart by its sender and raised again once the mask is back, so it acts as
// it would have; ignoring the signal would have lost it. Only a failed write
// can have raised one of ours, so after a clean one any pending SIGPIPE is
// simply left to the restored mask. One sent again here stays pending until
// held_ restores the mask, as this object's last act.
Speaking::Speaking() : held_(signals::only(SIGPIPE)) {}

Speaking::~Speaking()
{
    if (std::ferror(stdout) != 0 && take_sigpipe())
        raise(SIGPIPE);
}

void prompt(const char* text)
{
    const Speaking speaking;
    std::fputs(text, stdout);
    std::fflush(stdout);
}

int finish(const char* message, int status)
{
    const Speaking speaking;
    std::fputs(message, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return 1;
    return status;
}

}  // namespace console
