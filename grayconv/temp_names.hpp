// The names of named temporary files, "output.ppm.XXXXXXXX.tmp", where
// XXXXXXXX is eight of the characters 0-9 and a-f: the one place that knows
// their form, for the file that takes one and for the tidy that looks for
// them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace temp_names {

// Room for a name and its terminating zero.
constexpr std::size_t size = sizeof "output.ppm.XXXXXXXX.tmp";

// Whether name is one that Names makes.
bool is_one(const char* name);

// Names beside "output.ppm" that no file has, tried in turn. They only need
// to differ between runs; the clock is enough.
class Names {
public:
    Names();
    // The next name to try, in name.
    void next(char (&name)[size]);
    static constexpr int attempts = 100;

private:
    std::uint32_t pick_;
};

}  // namespace temp_names
