/*
 * Writes a pixel as gray text, its newline overwritten unless a row opens.
 */
#include "chunk.hpp"

#include "level.hpp"

char* put_pixel(char* out, std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                bool opens_row)
{
    *out = '\n';
    out += opens_row;
    return level::put(out, level::of(red, green, blue));
}
