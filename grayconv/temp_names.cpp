/*
 * Makes candidate names from a seeded 32-bit sequence and recognises that same form later, both
 * from the constants below.
 */
#include "temp_names.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace temp_names {

namespace {

constexpr char head[] = "output.ppm.";
constexpr std::size_t head_len = sizeof head - 1;
constexpr char tail[] = ".tmp";
constexpr std::size_t digits = 8;

bool is_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_one(const char* name)
{
    // The length, 11 + 8 + 4 = 23, is checked first, so the fixed offsets below stay inside name.
    if (std::strlen(name) != head_len + digits + sizeof tail - 1 ||
        std::strncmp(name, head, head_len) != 0 ||
        std::strcmp(name + head_len + digits, tail) != 0)
        return false;
    for (std::size_t i = head_len; i < head_len + digits; ++i)
        if (!is_digit(name[i]))
            return false;
    return true;
}

Names::Names()
{
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    pick_ = static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec) ^
            static_cast<std::uint32_t>(getpid());
}

void Names::next(char (&name)[size])
{
    // Wraps at 2^32; with these constants no value repeats within 2^32 steps, so one object's
    // attempts all differ.
    pick_ = pick_ * 1664525u + 1013904223u;
    std::snprintf(name, size, "%s%08x%s", head, static_cast<unsigned>(pick_), tail);
}

}  // namespace temp_names
