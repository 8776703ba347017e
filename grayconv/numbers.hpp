// Finding numbers in bytes.
//
// The pixels of a P3 file are unsigned decimals between whitespace and "#"
// comments, which run to the end of their line. Bytes are classified sixteen
// at a time into bit masks (bit i for byte i): with SSE2 on x86-64, where it
// is always present, and with a plain loop everywhere else or when the build
// asks for it (GRAYCONV_PORTABLE). A number starts at a digit outside a
// comment whose byte before is no digit; counting those starts needs nothing
// but masks, shifts and population counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace numbers {

// Whitespace as the C library knows it: blank, \t, \n, \v, \f and \r.
inline bool is_space(unsigned c) { return c == ' ' || c - '\t' <= '\r' - '\t'; }
inline bool is_digit(unsigned c) { return c - '0' <= 9; }
inline bool is_line_end(unsigned c) { return c == '\n' || c == '\r'; }

constexpr std::size_t block = 16;

struct Classes {
    std::uint32_t digit;     // '0' to '9'
    std::uint32_t hash;      // '#', which opens a comment outside one
    std::uint32_t line_end;  // '\n' or '\r', which close a comment
    std::uint32_t other;     // anything else but whitespace
};

// Classifies the block of sixteen bytes at p, of which the first n count
// (1 to 16); the bytes past them must be readable.
Classes classify(const unsigned char* p, std::size_t n);

// The samples of one chunk, counted once for each state the chunk may begin
// in: outside a comment, or inside one that the bytes before it opened.
struct Count {
    std::uint64_t numbers[2];  // by the state the chunk begins in
    bool ends_in_comment[2];
};

// Counts the numbers that start in [begin, end); continues says that the
// byte before begin is a digit of a number outside a comment.
Count count_numbers(const unsigned char* begin, const unsigned char* end, bool continues);

// The first line end in [p, end), or end.
const unsigned char* find_line_end(const unsigned char* p, const unsigned char* end);

}  // namespace numbers
