// grayconv: asks for the name of an ASCII colour pixmap (P3), turns every
// pixel into one gray level with the luma weights 0.299, 0.587 and 0.114 and
// writes the levels as an ASCII graymap (P2) to "output.ppm".
//
// The image is streamed: each gray level is written as soon as its pixel is
// read, so memory stays the same whatever the image size. The result goes to
// a temporary file that is renamed over "output.ppm" only once it is whole,
// so a run that fails leaves an earlier "output.ppm" as it was.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

constexpr char output_name[] = "output.ppm";
constexpr std::size_t name_max = 4095;  // longest file name used whole
constexpr std::size_t block = 1 << 16;  // bytes read or written per call

// Stops a run: prints its closing message and gives its exit status. The
// flush shows whether standard output took everything; if it did not, the
// run has failed whatever the message said.
int finish(const char* message, int status)
{
    std::fputs(message, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return 1;
    return status;
}

bool is_space(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

enum class Name { ok, missing, unusable };

// Reads one whitespace-free word from standard input, skipping whitespace
// before it. A word longer than name_max, or one holding a zero byte, cannot
// be opened as typed and is refused rather than cut short.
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

struct Input {
    std::FILE* file;
    std::size_t pos;
    std::size_t len;
    unsigned char buf[block];
};

// The next byte of the input, or EOF at its end or on a read error.
int next(Input& in)
{
    if (in.pos == in.len) {
        in.len = std::fread(in.buf, 1, block, in.file);
        in.pos = 0;
        if (in.len == 0)
            return EOF;
    }
    return in.buf[in.pos++];
}

enum class Outcome { ok, unreadable, malformed, unwritable };

// EOF where more input was needed: the file either ended or failed.
Outcome cut_short(const Input& in)
{
    return std::ferror(in.file) ? Outcome::unreadable : Outcome::malformed;
}

// Reads the magic: two bytes, of which the second must be '3'. As when the
// first line is read into a two-character buffer, a line end in first place
// ends the magic early. The header may follow the '3' directly.
bool read_magic(Input& in)
{
    int first = next(in);
    if (first == EOF || first == '\n')
        return false;
    return next(in) == '3';
}

// Reads one number: an unsigned decimal of at most 4294967295, after any
// whitespace and "#" comments (to the end of their line). The byte that ends
// the number stays unread, so a comment right after a number is seen as one
// and nothing past the last sample is examined.
Outcome read_number(Input& in, std::uint32_t& value)
{
    int c = next(in);
    for (;;) {
        if (is_space(c)) {
            c = next(in);
        } else if (c == '#') {
            do
                c = next(in);
            while (c != '\n' && c != '\r' && c != EOF);
        } else {
            break;
        }
    }
    if (c == EOF)
        return cut_short(in);
    if (!is_digit(c))
        return Outcome::malformed;
    std::uint64_t v = 0;
    do {
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > UINT32_MAX)
            return Outcome::malformed;
        c = next(in);
    } while (is_digit(c));
    if (c != EOF)
        --in.pos;
    else if (std::ferror(in.file))
        return Outcome::unreadable;
    value = static_cast<std::uint32_t>(v);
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
        std::uint32_t red, green, blue;
        Outcome got = read_number(in, red);
        if (got == Outcome::ok)
            got = read_number(in, green);
        if (got == Outcome::ok)
            got = read_number(in, blue);
        if (got != Outcome::ok)
            return got;
        if (out.len > block - room)
            drain(out);
        if (column == 0)
            put_char(out, '\n');
        put_number(out, gray(red, green, blue));
        put_char(out, ' ');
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
    auto seed = std::chrono::steady_clock::now().time_since_epoch().count();
    auto pick = static_cast<std::uint32_t>(seed) ^
                static_cast<std::uint32_t>(static_cast<std::uint64_t>(seed) >> 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
        pick = pick * 1664525u + 1013904223u;
        std::snprintf(name, sizeof name, "%s.%08x.tmp", output_name,
                      static_cast<unsigned>(pick));
        if (std::FILE* file = std::fopen(name, "wx"))
            return file;
    }
    return nullptr;
}

// The message of a run that stopped on a failure.
const char* message_for(Outcome failure)
{
    switch (failure) {
    case Outcome::unreadable:
        return "Input file not found!";
    case Outcome::malformed:
        return "Invalid P3 image data!";
    case Outcome::ok:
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
    if (!read_magic(in)) {
        if (std::ferror(in.file))  // a folder opens, but cannot be read
            return finish("Input file not found!", 1);
        return finish("Magic Number P3 expected!", 1);
    }
    std::uint32_t width, height, maxval;
    Outcome got = read_number(in, width);
    if (got == Outcome::ok)
        got = read_number(in, height);
    if (got == Outcome::ok)
        got = read_number(in, maxval);
    if (got != Outcome::ok)
        return finish(message_for(got), 1);

    char temp[32];
    Output out{create_temp(temp), 0, false, {}};
    if (out.file == nullptr)
        return finish(message_for(Outcome::unwritable), 1);
    got = convert(in, out, width, height, maxval);
    // Everything needed has been read; closing the input loses nothing.
    std::fclose(in.file);
    if (std::fclose(out.file) != 0 && got == Outcome::ok)
        got = Outcome::unwritable;
    if (got == Outcome::ok && std::rename(temp, output_name) != 0)
        got = Outcome::unwritable;
    if (got != Outcome::ok) {
        std::remove(temp);
        return finish(message_for(got), 1);
    }
    return finish("output file generated: output.ppm", 0);
}
