// The gray level of a pixel and its text.
#pragma once

#include <cstdint>
#include <cstring>

namespace level {

// The level of one pixel: the double-precision sum red × 0.299 + green ×
// 0.587 + blue × 0.114, added left to right, rounded to single precision and
// truncated. Rounding before truncating turns a sum that falls a hair below a
// whole number, as (1, 1, 1) does, into that number. The level stays below
// 2^32 + 1, so it always fits.
inline std::uint64_t of_floats(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    double sum = static_cast<double>(red) * 0.299;
    sum += static_cast<double>(green) * 0.587;
    sum += static_cast<double>(blue) * 0.114;
    return static_cast<std::uint64_t>(static_cast<float>(sum));
}

// The same level for samples below 1000: there it equals the integer part
// of the exact weighted sum, which integers give without a conversion (all
// 10^9 such triples agree; a test checks a sample of them, and all of them
// when asked). The level is below 1000 too.
inline std::uint32_t of_small(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return (red * 299 + green * 587 + blue * 114) / 1000;
}

inline std::uint64_t of(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    if (red <= 999 && green <= 999 && blue <= 999)
        return of_small(red, green, blue);
    return of_floats(red, green, blue);
}

// The text of the levels below 1000 followed by a blank: four bytes each,
// "7   ", "42  ", "255 ", of which the first `length` count. Copying all four
// and moving on by the length costs no branch on the number of digits.
struct Text {
    char bytes[1000][4];
    unsigned char length[1000];
    constexpr Text() : bytes(), length()
    {
        for (unsigned v = 0; v < 1000; ++v) {
            const unsigned n = 1u + (v >= 10) + (v >= 100);
            const char digits[3] = {static_cast<char>('0' + v / 100),
                                    static_cast<char>('0' + v / 10 % 10),
                                    static_cast<char>('0' + v % 10)};
            for (unsigned i = 0; i < 4; ++i)
                bytes[v][i] = i < n ? digits[3 - n + i] : ' ';
            length[v] = static_cast<unsigned char>(n + 1);
        }
    }
};

inline constexpr Text text{};

// Writes v in decimal at out; returns the end.
inline char* put_number(char* out, std::uint64_t v)
{
    char digits[20];
    unsigned n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n != 0)
        *out++ = digits[--n];
    return out;
}

// Writes a level and the blank after it; returns the end. Four bytes are
// written even for a shorter level: later text covers the rest.
inline char* put(char* out, std::uint64_t v)
{
    if (v < 1000) {
        std::memcpy(out, text.bytes[v], 4);
        return out + text.length[v];
    }
    out = put_number(out, v);
    *out++ = ' ';
    return out;
}

}  // namespace level
