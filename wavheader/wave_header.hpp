// wave_header: the canonical 44-byte header at the start of a WAVE file, as
// one table of its thirteen fields (where each lies, how wide it is, how it
// prints), and the report printed from it, one labelled line a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace wave {

// What a field's bytes are: an ID is raw bytes with no terminator, a number
// is unsigned and little-endian.
enum class Content { id, number };

struct Field {
    const char* label;   // the field's name, which starts its line
    std::size_t offset;  // of its first byte in the header
    std::size_t width;   // in bytes: 4 for an ID, 2 or 4 for a number
    Content content;
    const char* unit;    // printed after a number's value
};

// The fields in the order they lie in the file and are printed: the RIFF
// descriptor, a format chunk with a 16-byte body, and the descriptor of the
// data chunk.
inline constexpr Field fields[] = {
    {"ChunkID", 0, 4, Content::id, ""},
    {"ChunkSize", 4, 4, Content::number, " bytes"},
    {"Format", 8, 4, Content::id, ""},
    {"Subchunk1ID", 12, 4, Content::id, ""},
    {"Subchunk1Size", 16, 4, Content::number, " bytes"},
    {"AudioFormat", 20, 2, Content::number, ""},
    {"NumChannels", 22, 2, Content::number, ""},
    {"SampleRate", 24, 4, Content::number, " Hz"},
    {"ByteRate", 28, 4, Content::number, " bytes/second"},
    {"BlockAlign", 32, 2, Content::number, " bytes"},
    {"BitsPerSample", 34, 2, Content::number, ""},
    {"Subchunk2ID", 36, 4, Content::id, ""},
    {"Subchunk2Size", 40, 4, Content::number, " bytes"},
};

inline constexpr std::size_t field_count = sizeof fields / sizeof fields[0];

// The header ends where its last field does.
inline constexpr std::size_t header_size =
    fields[field_count - 1].offset + fields[field_count - 1].width;

// Whether the fields follow one another from the first byte with no gap or
// overlap, each of a width its content can have.
constexpr bool fields_laid_end_to_end()
{
    std::size_t next = 0;
    for (const Field& f : fields) {
        if (f.offset != next)
            return false;
        if (f.content == Content::id ? f.width != 4 : f.width != 2 && f.width != 4)
            return false;
        next = f.offset + f.width;
    }
    return true;
}

static_assert(field_count == 13 && header_size == 44, "the canonical header");
static_assert(fields_laid_end_to_end(), "each field starts where the one before ends");

// The header as read, its bytes as they stand in the file: a field's value
// is taken from them where the table places it.
struct WaveHeader {
    unsigned char bytes[header_size];
};

// A number's value, built from its bytes most significant (the last) first,
// so that it is the same whatever the host's byte order.
inline std::uint32_t number(const WaveHeader& h, const Field& f)
{
    std::uint32_t value = 0;
    for (std::size_t i = f.width; i-- > 0;)
        value = static_cast<std::uint32_t>(value << 8) |
                static_cast<std::uint32_t>(h.bytes[f.offset + i]);
    return value;
}

// An ID's bytes, at most its width of them, stopping at a zero byte. When
// escape is set, a byte outside printable ASCII (below 0x20, or 0x7f and
// above) shows as \x and two lowercase hex digits.
inline void print_id(const WaveHeader& h, const Field& f, bool escape)
{
    for (std::size_t i = f.offset; i < f.offset + f.width; ++i) {
        const unsigned char c = h.bytes[i];
        if (c == '\0')
            break;
        if (escape && (c < 0x20 || c >= 0x7f))
            std::printf("\\x%02x", static_cast<unsigned>(c));
        else
            std::putchar(c);
    }
}

// One line a field, in the table's order: its label, a colon and a blank,
// then the ID's bytes or the number in decimal followed by its unit. Every
// number fits an unsigned long.
inline void print(const WaveHeader& h, bool escape)
{
    for (const Field& f : fields) {
        std::fputs(f.label, stdout);
        std::fputs(": ", stdout);
        if (f.content == Content::id)
            print_id(h, f, escape);
        else
            std::printf("%lu", static_cast<unsigned long>(number(h, f)));
        std::fputs(f.unit, stdout);
        std::putchar('\n');
    }
}

}  // namespace wave
