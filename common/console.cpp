#include "console.hpp"

#include <cstdio>

namespace console {

namespace {

// Whitespace as the C library knows it: blank, \t, \n, \v, \f and \r.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

Name read_name(char (&name)[name_max + 1])
{
    int c;
    do
        c = std::getchar();
    while (is_space(c));
    if (c == EOF)
        return Name::missing;
    std::size_t len = 0;
    for (; c != EOF && !is_space(c); c = std::getchar()) {
        if (len == name_max || c == '\0')
            return Name::unusable;
        name[len++] = static_cast<char>(c);
    }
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
