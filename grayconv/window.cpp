#include "window.hpp"

#include <cstring>
#include <utility>

void Carry::append(const unsigned char* p, std::size_t n)
{
    for (; n != 0; --n, ++p) {
        if (count == 1 && digits[0] == '0')
            count = 0;  // a leading zero goes
        // Past eleven digits the number is too large already; more change
        // nothing.
        if (count < most)
            digits[count++] = *p;
    }
}

bool Carry::too_large() const
{
    return count == most || (count == 10 && std::memcmp(digits, "4294967295", 10) > 0);
}

bool Window::allocate(std::size_t bytes)
{
    Buffer larger;
    if (!larger.allocate(size_for(bytes)))
        return false;
    memory = std::move(larger);
    empty(bytes);
    std::memset(data, 0, window::slack);
    return true;
}

void Window::place_in(unsigned char* memory_at, std::size_t bytes)
{
    memory.borrow(memory_at, size_for(bytes));
    empty(bytes);
}

void Window::empty(std::size_t bytes)
{
    capacity = bytes;
    data = room_end();
    read = Part{};
    kept = 0;
}

// Unless the data has ended, the window keeps what comes before its last
// run of digits. The run starts right after a byte that is no digit, or at
// the window's start, where it goes on with the digits carried in: so it is
// a whole number, the start of one, or digits within a comment, which mean
// nothing either way.
void Window::took(const Part& part)
{
    read = part;
    std::memset(data + part.got, 0, window::slack);
    const unsigned char* p = data + part.got;
    if (!ended())
        while (p > data && numbers::is_digit(p[-1]))
            --p;
    kept = static_cast<std::size_t>(p - data);
}

namespace window {

namespace {

// A window of digits alone, whose data goes on: it keeps nothing and carries
// them all on, and the image stands after it where it stood before it.
bool only_digits(const Window& w) { return w.kept == 0 && !w.ended(); }

// The frontier after w, where it has the given samples and ends in a comment
// or not: the digits it ends with are carried on, unless the data ended.
Frontier after(const Window& w, const Frontier& f, std::uint64_t samples, bool in_comment)
{
    Frontier next;
    if (only_digits(w)) {
        next = f;
        next.carry.append(w.data, w.read.got);
        return next;
    }
    next.first = f.first + samples;
    next.in_comment = in_comment;
    if (!w.ended())
        next.carry.append(w.data + w.kept, w.read.got - w.kept);
    return next;
}

}  // namespace

void chunk_of(Window& w, const Frontier& f, Chunk& c, std::uint32_t width, std::uint64_t total)
{
    c.in_comment = f.in_comment;
    c.first = f.first;
    c.limit = f.first < total ? total - f.first : 0;
    c.width = width;
    if (only_digits(w)) {
        c.begin = c.end = w.data;
        return;
    }
    std::memcpy(w.data - f.carry.count, f.carry.digits, f.carry.count);
    c.begin = w.data - f.carry.count;
    c.end = w.data + w.kept;
}

numbers::Count count(const Window& w)
{
    return numbers::count_numbers(w.data, w.data + w.kept);
}

// Begun outside a comment, the carried digits start a number: where the data
// goes on with it, the count has it at the data's first digit; where it
// ends the number, or has nothing kept, the count lacks it.
Frontier after_count(const Window& w, const Frontier& f, const numbers::Count& counted)
{
    const unsigned state = f.in_comment ? 1 : 0;
    std::uint64_t samples = counted.numbers[state];
    if (!f.in_comment && f.carry.count != 0 && (w.kept == 0 || !numbers::is_digit(w.data[0])))
        ++samples;
    return after(w, f, samples, counted.ends_in_comment[state]);
}

Frontier after_chunk(const Window& w, const Frontier& f, const Chunk& c)
{
    return after(w, f, c.samples, c.ends_in_comment);
}

}  // namespace window
