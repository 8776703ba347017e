// grayconv: asks for the name of an ASCII colour pixmap (P3), turns every
// pixel into one gray level with the luma weights 0.299, 0.587 and 0.114 and
// writes the levels as an ASCII graymap (P2) to "output.ppm".
//
// The image is streamed: each gray level is written as soon as its pixel is
// read, so memory stays the same whatever the image size. The result goes to
// a temporary file that is renamed over "output.ppm" only once it is whole,
// so a run that fails leaves an earlier "output.ppm" as it was.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "console.hpp"

namespace {

using console::finish;
using console::Name;
using console::name_max;
using console::read_name;

constexpr char output_name[] = "output.ppm";
constexpr std::size_t block = 1 << 16;  // bytes read or written per call

// Whitespace as the C library knows it: blank, \t, \n, \v, \f and \r.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The input, read a block at a time. buf[len] always holds a zero byte, a
// sentinel that is neither whitespace, digit nor '#', so scans within the
// block need no bounds test: stopping at buf + len means the block is used up.
// Three bytes of slack after the block let read_sample look ahead.
struct Input {
    std::FILE* file;
    std::size_t pos;
    std::size_t len;
    unsigned char buf[block + 4];
};

// Reads the next block; false at the end of the input or on a read error.
bool refill(Input& in)
{
    in.len = std::fread(in.buf, 1, block, in.file);
    in.pos = 0;
    in.buf[in.len] = '\0';
    return in.len != 0;
}

// The next byte of the input, or EOF at its end or on a read error.
int next(Input& in)
{
    if (in.pos == in.len && !refill(in))
        return EOF;
    return in.buf[in.pos++];
}

enum class Outcome { ok, unreadable, no_magic, malformed, unwritable };

// EOF where more input was needed: the file either ended or failed.
Outcome cut_short(const Input& in)
{
    return std::ferror(in.file) ? Outcome::unreadable : Outcome::malformed;
}

// Reads the magic: two bytes, of which the second must be '3'. As when the
// first line is read into a two-character buffer, a line end in first place
// ends the magic early. The header may follow the '3' directly.
Outcome read_magic(Input& in)
{
    int first = next(in);
    if (first != EOF && first != '\n' && next(in) == '3')
        return Outcome::ok;
    // A folder opens like a file but cannot be read: it is not found.
    return std::ferror(in.file) ? Outcome::unreadable : Outcome::no_magic;
}

// Reads one number: an unsigned decimal of at most 4294967295, after any
// whitespace and "#" comments (to the end of their line). The byte that ends
// the number stays unread, so a comment right after a number is seen as one
// and nothing past the last sample is examined.
Outcome read_number(Input& in, std::uint32_t& value)
{
    const unsigned char* p = in.buf + in.pos;
    for (;;) {
        while (is_space(*p))
            ++p;
        if (p == in.buf + in.len) {
            if (!refill(in))
                return cut_short(in);
            p = in.buf;
        } else if (*p == '#') {
            while (*p != '\n' && *p != '\r') {
                if (p == in.buf + in.len) {
                    if (!refill(in))
                        return cut_short(in);
                    p = in.buf;
                } else {
                    ++p;
                }
            }
        } else {
            break;
        }
    }
    if (!is_digit(*p))
        return Outcome::malformed;
    std::uint64_t v = 0;
    for (;;) {
        while (is_digit(*p)) {
            v = v * 10 + static_cast<unsigned>(*p++ - '0');
            if (v > UINT32_MAX)
                return Outcome::malformed;
        }
        if (p != in.buf + in.len)
            break;
        if (!refill(in)) {  // the number ends with the input
            if (std::ferror(in.file))
                return Outcome::unreadable;
            break;
        }
        p = in.buf;
    }
    in.pos = static_cast<std::size_t>(p - in.buf);
    value = static_cast<std::uint32_t>(v);
    return Outcome::ok;
}

// read_number for the common case, small enough to be inlined into the pixel
// loop: whitespace, then one to three digits, ended within the current block.
// The digits are counted and combined without branching on their count, which
// random samples would mispredict. Anything else (a comment, a longer number,
// a number at the end of the block) is left to read_number.
inline Outcome read_sample(Input& in, std::uint32_t& value)
{
    const unsigned char* p = in.buf + in.pos;
    while (is_space(*p))
        ++p;
    // p[1] to p[3] lie within the buffer's slack. Bytes past the sentinel are
    // never counted: the sentinel is no digit, so the digits end before it.
    // As unsigned values, the digits are at most 9 and anything else is more.
    const unsigned d0 = p[0] - 48u, d1 = p[1] - 48u, d2 = p[2] - 48u, d3 = p[3] - 48u;
    const bool two = d1 <= 9, three = two & (d2 <= 9);
    // The weights of the three leading bytes for a number of one, two and
    // three digits; a weight of 0 drops a byte that is not one of its digits.
    static constexpr unsigned weight[3][3] = {{1, 0, 0}, {10, 1, 0}, {100, 10, 1}};
    const unsigned* w = weight[two + three];
    const unsigned v = d0 * w[0] + d1 * w[1] + d2 * w[2];
    const unsigned char* end = p + 1 + two + three;
    if ((d0 > 9) | (three & (d3 <= 9)) | (end == in.buf + in.len)) {
        in.pos = static_cast<std::size_t>(p - in.buf);
        return read_number(in, value);
    }
    in.pos = static_cast<std::size_t>(end - in.buf);
    value = v;
    return Outcome::ok;
}

struct Output {
    std::FILE* file;
    std::size_t len;
    bool failed;
    char buf[block];
};

constexpr std::size_t room = 32;  // more than one pixel's text, line end included

void drain(Output& out)
{
    if (std::fwrite(out.buf, 1, out.len, out.file) != out.len)
        out.failed = true;
    out.len = 0;
}

void put_char(Output& out, char c) { out.buf[out.len++] = c; }

// Appends v in decimal.
void put_number(Output& out, std::uint64_t v)
{
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n != 0)
        put_char(out, digits[--n]);
}

// Appends a gray level and the blank after it. A level below 1000 is copied
// from its three-digit form, four bytes starting at its first significant
// digit, with no branch on n, the count of its digits; only n digits and the
// blank are kept, and later writes cover the rest.
void put_level(Output& out, std::uint64_t level)
{
    if (level >= 1000) {
        put_number(out, level);
        put_char(out, ' ');
        return;
    }
    const auto v = static_cast<unsigned>(level);
    const unsigned n = 1u + (v >= 10) + (v >= 100);
    const char text[6] = {static_cast<char>('0' + v / 100),
                          static_cast<char>('0' + v / 10 % 10),
                          static_cast<char>('0' + v % 10), ' ', ' ', ' '};
    std::memcpy(out.buf + out.len, text + 3 - n, 4);
    out.len += n + 1;
}

// The gray level of one pixel. The double-precision sum is rounded to single
// precision before it is truncated: a level that falls a hair below a whole
// number in double precision, as (1, 1, 1) does, becomes that whole number,
// so every triple of samples from 0 to 255 gives the integer part of its
// exact weighted sum. The level stays below 2^32 + 1, so it always fits.
std::uint64_t gray(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    double sum = static_cast<double>(red) * 0.299;
    sum += static_cast<double>(green) * 0.587;
    sum += static_cast<double>(blue) * 0.114;
    return static_cast<std::uint64_t>(static_cast<float>(sum));
}

// Writes the P2 header, then reads width × height pixels and writes one gray
// level for each, a row to a line: every row starts with the line end that
// closes the line before it, and every level is followed by a blank.
Outcome convert(Input& in, Output& out, std::uint32_t width,
                std::uint32_t height, std::uint32_t maxval)
{
    put_char(out, 'P');
    put_char(out, '2');
    put_char(out, '\n');
    put_number(out, width);
    put_char(out, ' ');
    put_number(out, height);
    put_char(out, '\n');
    put_number(out, maxval);

    const std::uint64_t count = std::uint64_t{width} * height;
    std::uint32_t column = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t rgb[3];
        for (std::uint32_t& sample : rgb) {
            Outcome got = read_sample(in, sample);
            if (got != Outcome::ok)
                return got;
        }
        if (out.len > block - room)
            drain(out);
        if (column == 0)
            put_char(out, '\n');
        put_level(out, gray(rgb[0], rgb[1], rgb[2]));
        if (++column == width)
            column = 0;
    }
    drain(out);
    return out.failed ? Outcome::unwritable : Outcome::ok;
}

// Opens a new file beside "output.ppm" for the result. The "x" mode refuses a
// name that already exists, so two runs in one folder never share a file.
std::FILE* create_temp(char (&name)[32])
{
    // The names only need to differ between runs; the clock is enough.
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    auto pick = static_cast<std::uint32_t>(now.tv_nsec) ^
                static_cast<std::uint32_t>(now.tv_sec);
    for (int attempt = 0; attempt < 100; ++attempt) {
        pick = pick * 1664525u + 1013904223u;
        std::snprintf(name, sizeof name, "%s.%08x.tmp", output_name,
                      static_cast<unsigned>(pick));
        if (std::FILE* file = std::fopen(name, "wx"))
            return file;
    }
    return nullptr;
}

// Reads width, height and max value, in that order.
Outcome read_header(Input& in, std::uint32_t& width, std::uint32_t& height,
                    std::uint32_t& maxval)
{
    Outcome got = read_number(in, width);
    if (got == Outcome::ok)
        got = read_number(in, height);
    if (got == Outcome::ok)
        got = read_number(in, maxval);
    return got;
}

// Converts the pixels into a temporary file and renames it over "output.ppm"
// once it is whole and closed; on any failure the temporary file goes.
Outcome write_graymap(Input& in, std::uint32_t width, std::uint32_t height,
                      std::uint32_t maxval)
{
    char temp[32];
    Output out{create_temp(temp), 0, false, {}};
    if (out.file == nullptr)
        return Outcome::unwritable;
    Outcome got = convert(in, out, width, height, maxval);
    if (std::fclose(out.file) != 0 && got == Outcome::ok)
        got = Outcome::unwritable;
    if (got == Outcome::ok && std::rename(temp, output_name) != 0)
        got = Outcome::unwritable;
    if (got != Outcome::ok)
        std::remove(temp);
    return got;
}

const char* message_for(Outcome outcome)
{
    switch (outcome) {
    case Outcome::ok:
        return "output file generated: output.ppm";
    case Outcome::unreadable:
        return "Input file not found!";
    case Outcome::no_magic:
        return "Magic Number P3 expected!";
    case Outcome::malformed:
        return "Invalid P3 image data!";
    case Outcome::unwritable:
        break;
    }
    return "Output file could not be written!";
}

}  // namespace

int main()
{
    std::fputs("input file name: ", stdout);
    std::fflush(stdout);  // a failure here stays in ferror(stdout) for finish

    char name[name_max + 1];
    switch (read_name(name)) {
    case Name::ok:
        break;
    case Name::missing:
        return finish("No input file name given!", 1);
    case Name::unusable:
        return finish("Input file not found!", 1);
    }

    Input in{std::fopen(name, "r"), 0, 0, {}};
    if (in.file == nullptr)
        return finish("Input file not found!", 1);
    std::uint32_t width = 0, height = 0, maxval = 0;
    Outcome got = read_magic(in);
    if (got == Outcome::ok)
        got = read_header(in, width, height, maxval);
    if (got == Outcome::ok)
        got = write_graymap(in, width, height, maxval);
    // Everything needed has been read; closing the input loses nothing.
    std::fclose(in.file);
    return finish(message_for(got), got == Outcome::ok ? 0 : 1);
}
