#include "console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace console {

namespace {

// Whitespace as the C library knows it: blank, \t, \n, \v, \f and \r.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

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
        return -1;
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
    if (!usable)
        return Name::unusable;
    name[len] = '\0';
    return Name::ok;
}

int finish(const char* message, int status)
{
    std::fputs(message, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return 1;
    return status;
}

}  // namespace console
