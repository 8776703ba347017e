#include "numbers.hpp"

namespace numbers {

namespace {

unsigned lowest(std::uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }

// Clears the digits that lie inside comments from a block's digit mask and
// carries the comment state from one block to the next. Comments are rare,
// so each one is found by a bit scan of its own.
std::uint64_t outside_comments(const Classes& k, bool& in_comment)
{
    std::uint64_t comment = 0;
    unsigned pos = 0;
    while (pos < block) {
        const std::uint64_t from = ~std::uint64_t{0} << pos;
        if (in_comment) {
            const std::uint64_t ends = k.line_end & from;
            if (ends == 0) {
                comment |= from;
                break;
            }
            const unsigned at = lowest(ends);  // the line end itself is whitespace
            comment |= from & ((std::uint64_t{1} << at) - 1);
            in_comment = false;
            pos = at + 1;
        } else {
            const std::uint64_t opens = k.hash & from;
            if (opens == 0)
                break;
            in_comment = true;
            pos = lowest(opens) + 1;
        }
    }
    return k.digit & ~comment;
}

}  // namespace

// A chunk that begins inside a comment is a comment up to its first line end;
// from there on it reads exactly as it does when it begins outside one, since
// a line end closes any comment and is itself no digit. So one pass, begun
// outside a comment, gives both counts: the second is the first less the
// numbers before the first line end.
Count count_numbers(const unsigned char* begin, const unsigned char* end)
{
    std::uint64_t numbers = 0, before_line_end = 0;
    bool seen_line_end = false, in_comment = false;
    std::uint64_t prev = 0;  // the last byte of the block before is a digit
    for (const unsigned char* p = begin; p < end; p += block) {
        const auto n = static_cast<std::size_t>(end - p);
        const Classes k = classify(p, n);
        const std::uint64_t digits =
            in_comment || k.hash != 0 ? outside_comments(k, in_comment) : k.digit;
        const std::uint64_t starts = digits & ~(digits << 1 | prev);
        if (!seen_line_end && k.line_end != 0) {
            const std::uint64_t first = k.line_end & (0 - k.line_end);
            before_line_end = numbers + popcount(starts & (first - 1));
            seen_line_end = true;
        }
        numbers += popcount(starts);
        prev = digits >> (block - 1) & 1;
    }
    Count count;
    count.numbers[0] = numbers;
    count.ends_in_comment[0] = in_comment;
    count.numbers[1] = seen_line_end ? numbers - before_line_end : 0;
    count.ends_in_comment[1] = seen_line_end ? in_comment : true;
    return count;
}

const unsigned char* find_line_end(const unsigned char* p, const unsigned char* end)
{
    while (p < end && !is_line_end(*p))
        ++p;
    return p;
}

}  // namespace numbers
