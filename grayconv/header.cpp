#include "header.hpp"

#include "numbers.hpp"

namespace {

constexpr int end_of_data = WindowReader::end_of_data;

// The data ended where more was needed: the file either ended or failed.
Outcome cut_short(const WindowReader& in)
{
    return in.failed() ? Outcome::unreadable : Outcome::malformed;
}

// Reads one number: an unsigned decimal of at most 4294967295, after any
// whitespace and "#" comments (to the end of their line). The byte that ends
// the number stays unread, so a comment right after it is seen as one.
Outcome read_number(WindowReader& in, std::uint32_t& value)
{
    int c;
    for (;;) {
        c = in.peek();
        if (c == end_of_data)
            return cut_short(in);
        if (numbers::is_space(static_cast<unsigned>(c))) {
            in.step();
        } else if (c == '#') {
            do {
                in.step();
                c = in.peek();
            } while (c != end_of_data && !numbers::is_line_end(static_cast<unsigned>(c)));
            if (c == end_of_data)
                return cut_short(in);
        } else {
            break;
        }
    }
    if (!numbers::is_digit(static_cast<unsigned>(c)))
        return Outcome::malformed;
    std::uint64_t v = 0;
    while (c != end_of_data && numbers::is_digit(static_cast<unsigned>(c))) {
        v = v * 10 + static_cast<unsigned>(c - '0');
        if (v > UINT32_MAX)
            return Outcome::malformed;
        in.step();
        c = in.peek();
    }
    if (c == end_of_data && in.failed())  // the number may have gone on
        return Outcome::unreadable;
    value = static_cast<std::uint32_t>(v);
    return Outcome::ok;
}

// As when the first line is read into a two-character buffer, a line end in
// first place ends the magic early. The header may follow the '3' directly.
Outcome read_magic(WindowReader& in)
{
    const int first = in.peek();
    if (first != end_of_data && first != '\n') {
        in.step();
        const int second = in.peek();
        if (second == '3') {
            in.step();
            return Outcome::ok;
        }
    }
    // A folder opens like a file but cannot be read: it is not found.
    return in.failed() ? Outcome::unreadable : Outcome::no_magic;
}

}  // namespace

Outcome read_header(WindowReader& in, Header& header)
{
    Outcome got = read_magic(in);
    if (got == Outcome::ok)
        got = read_number(in, header.width);
    if (got == Outcome::ok)
        got = read_number(in, header.height);
    if (got == Outcome::ok)
        got = read_number(in, header.maxval);
    return got;
}
