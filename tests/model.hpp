// The conversion as its rules say it, a byte at a time and without any
// speed, the reference the engine and its kernels are held against; and a
// maker of P3 files whose tokens fall anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"

namespace model {

struct Outcome {
    std::string message;
    std::optional<std::string> image;  // none: the earlier output.ppm stays
};

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the numbers of a P3 file from at on: unsigned decimals up to
// 4294967295, after whitespace and "#" comments, which run to a line end.
struct Reader {
    const std::string& in;
    std::size_t at;

    bool number(std::uint64_t& v)
    {
        for (;;) {
            while (at < in.size() && is_space(in[at]))
                ++at;
            if (at < in.size() && in[at] == '#') {
                while (at < in.size() && in[at] != '\n' && in[at] != '\r')
                    ++at;
                continue;
            }
            break;
        }
        if (at == in.size() || !is_digit(in[at]))
            return false;
        v = 0;
        for (; at < in.size() && is_digit(in[at]); ++at) {
            v = v * 10 + static_cast<unsigned>(in[at] - '0');
            if (v > UINT32_MAX)
                return false;
        }
        return true;
    }
};

// A pixel's level: the double-precision sum, rounded to single precision,
// truncated.
inline std::uint64_t level(std::uint64_t red, std::uint64_t green, std::uint64_t blue)
{
    double sum = static_cast<double>(red) * 0.299;
    sum += static_cast<double>(green) * 0.587;
    sum += static_cast<double>(blue) * 0.114;
    return static_cast<std::uint64_t>(static_cast<float>(sum));
}

// A pixel's text: a line end where it opens a row, the level and a blank.
inline std::string pixel_text(std::uint64_t red, std::uint64_t green, std::uint64_t blue,
                              bool opens_row)
{
    return (opens_row ? "\n" : "") + std::to_string(level(red, green, blue)) + ' ';
}

struct Header {
    std::uint64_t width = 0, height = 0, maxval = 0;
    std::size_t pixels_at = 0;  // the byte after the max value
};

enum class Start { ok, bad_magic, invalid };

inline Start read_header(const std::string& in, Header& h)
{
    if (in.empty() || in[0] == '\n' || in.size() < 2 || in[1] != '3')
        return Start::bad_magic;
    Reader r{in, 2};
    if (!r.number(h.width) || !r.number(h.height) || !r.number(h.maxval))
        return Start::invalid;
    h.pixels_at = r.at;
    return Start::ok;
}

// The graymap's header: P2, width and height, the max value.
inline std::string graymap_header(const Header& h)
{
    return "P2\n" + std::to_string(h.width) + " " + std::to_string(h.height) + "\n" +
           std::to_string(h.maxval);
}

// The conversion as its rules say it, a byte at a time and without any
// speed: the reference the engine and its kernels are held against.
inline Outcome convert(const std::string& in)
{
    const Outcome bad_magic{harness::text::bad_magic, std::nullopt};
    const Outcome invalid{harness::text::invalid, std::nullopt};
    Header h;
    const Start start = read_header(in, h);
    if (start != Start::ok)
        return start == Start::bad_magic ? bad_magic : invalid;
    Reader r{in, h.pixels_at};
    std::string out = graymap_header(h);
    for (std::uint64_t p = 0; p < h.width * h.height; ++p) {
        std::uint64_t rgb[3];
        for (auto& s : rgb)
            if (!r.number(s))
                return invalid;
        out += pixel_text(rgb[0], rgb[1], rgb[2], p % h.width == 0);
    }
    return {harness::text::generated, out};
}

// Makes P3 files whose tokens fall anywhere: separators of every kind and
// length, comments short and longer than a tiny window, leading zeros, the
// largest samples, and damage of every kind. A plain maker writes what most
// files hold, and what the kernels read fastest: samples mostly below 1000
// between single blanks and line ends, with now and then a longer number,
// leading zeros or a long run of whitespace, but no comment.
class Maker {
public:
    explicit Maker(unsigned seed, bool plain = false) : rng_(seed), plain_(plain) {}

    std::string image()
    {
        const unsigned shape = pick(8);
        const unsigned side = plain_ ? 12 : 6;
        unsigned width = 1 + pick(side), height = 1 + pick(side);
        if (shape == 0)
            width = 1, height = 20 + pick(60);  // a column
        else if (shape == 1)
            width = 20 + pick(60), height = 1;  // a row
        std::string s = pick(2) ? "P3" : "X3";
        s += separator(true) + number(width) + separator(false) + number(height) +
             separator(false) + number(pick(4) ? 255 : 4294967295u);
        for (unsigned i = 0; i < width * height * 3; ++i)
            s += separator(false) + number(sample());
        s += pick(3) ? separator(false) : "";
        return damaged(s);
    }

private:
    unsigned pick(unsigned n) { return static_cast<unsigned>(rng_() % n); }

    std::uint32_t sample()
    {
        if (plain_)
            return pick(20) == 0 ? static_cast<std::uint32_t>(rng_()) >> pick(32)
                                 : pick(3) == 0 ? pick(1000) : pick(256);
        switch (pick(10)) {
        case 0:
            return static_cast<std::uint32_t>(rng_());
        case 1:
            return 4294967295u;
        case 2:
            return pick(100000);
        default:
            return pick(256);
        }
    }

    std::string number(std::uint32_t v)
    {
        if (plain_)
            return std::string(pick(16) == 0 ? 1 + pick(pick(4) == 0 ? 70 : 3) : 0, '0') +
                   std::to_string(v);
        std::string zeros(pick(8) == 0 ? pick(150) : 0, '0');
        return zeros + std::to_string(v);
    }

    // Between two numbers: at least one byte of whitespace or a comment,
    // unless may_be_empty (after the magic).
    std::string separator(bool may_be_empty)
    {
        static const char* const pieces[] = {" ", "\t", "\n", "\r\n", "\r", "\v", "\f", "  "};
        std::string s;
        if (plain_) {
            if (may_be_empty && pick(2) == 0)
                return s;
            switch (pick(40)) {
            case 0:  // across a block or two
                return std::string(60 + pick(80), pick(2) ? ' ' : '\n');
            case 1:
            case 2:
            case 3:
                return pieces[pick(8)];
            default:
                return pick(6) == 0 ? "\n" : " ";
            }
        }
        const unsigned n = may_be_empty ? pick(3) : 1 + pick(3);
        for (unsigned i = 0; i < n; ++i) {
            switch (pick(12)) {
            case 0:
                s += "#" + std::string(pick(5), '7') + "# 12 " + (pick(2) ? "\n" : "\r");
                break;
            case 1:  // a comment longer than a tiny window
                s += "#" + std::string(100 + pick(200), pick(2) ? '9' : 'x') + "\n";
                break;
            case 2:  // whitespace longer than a tiny window
                s += std::string(70 + pick(100), pick(2) ? ' ' : '\n');
                break;
            default:
                s += pieces[pick(8)];
            }
        }
        // A comment right after a number needs no whitespace; a number after
        // a comment needs its line end, which every comment above has.
        return s;
    }

    std::string damaged(std::string s)
    {
        switch (pick(10)) {
        case 0:  // a byte that is no part of a P3 file
            s.insert(pick(static_cast<unsigned>(s.size()) + 1), 1, "x-+.\0;"[pick(6)]);
            break;
        case 1:  // cut short
            s.resize(pick(static_cast<unsigned>(s.size()) + 1));
            break;
        case 2:  // a number too large
            s.insert(pick(static_cast<unsigned>(s.size()) + 1), " 4294967296 ");
            break;
        case 3:  // garbage after the image, never examined
            s += "garbage 1 2 3 \x01";
            break;
        default:
            break;
        }
        return s;
    }

    std::mt19937 rng_;
    bool plain_;
};

struct Case {
    std::string what;
    std::string input;
};

// Runs that reach far across the test variant's windows and chunks.
inline std::vector<Case> long_runs()
{
    return {
        {"a number with 200000 leading zeros",
         "P3 1 1 255\n" + std::string(200000, '0') + "255 0 0"},
        {"a comment of 100000 bytes between samples", "P3 1 1 255 1#" + std::string(100000, '5') +
                                                          "\r2 3"},
        {"100000 blanks, then the last sample", "P3 1 1 255 1 2" + std::string(100000, ' ') + "3"},
        {"an overflow far into a long number",
         "P3 1 1 255 1 2 " + std::string(5000, '0') + "99999999999"},
        {"a file with no line end at all", "P3 4 1 255 1 2 3 4 5 6 7 8 9 10 11 12"},
        {"only carriage returns", "P3\r4 1\r255\r1\r2\r3\r4\r5\r6\r7\r8\r9\r10\r11\r12"},
    };
}

}  // namespace model
