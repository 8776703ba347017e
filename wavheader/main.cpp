// wavheader: asks for the name of a WAVE file and prints the thirteen fields
// of the canonical 44-byte header at its start, one labelled line each.
//
// Nothing is validated: the fields are taken from their fixed offsets, so any
// file of at least 44 bytes prints as if it began with a WAVE header.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "console.hpp"

namespace {

using console::finish;
using console::Name;
using console::name_max;
using console::read_name;

constexpr std::size_t header_size = 44;

// The header as laid out in the file: the RIFF descriptor, a format chunk with
// a 16-byte body, and the descriptor of the data chunk. The IDs are raw bytes
// with no terminator.
struct WaveHeader {
    char ChunkID[4];
    std::uint32_t ChunkSize;
    char Format[4];
    char Subchunk1ID[4];
    std::uint32_t Subchunk1Size;
    std::uint16_t AudioFormat;
    std::uint16_t NumChannels;
    std::uint32_t SampleRate;
    std::uint32_t ByteRate;
    std::uint16_t BlockAlign;
    std::uint16_t BitsPerSample;
    char Subchunk2ID[4];
    std::uint32_t Subchunk2Size;
};

// The numbers are little-endian in the file; building them from the bytes
// keeps the result independent of the host's byte order and struct layout.
std::uint16_t u16(const unsigned char* b)
{
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

std::uint32_t u32(const unsigned char* b)
{
    return static_cast<std::uint32_t>(b[0]) |
           static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 |
           static_cast<std::uint32_t>(b[3]) << 24;
}

void id(char (&field)[4], const unsigned char* b)
{
    for (std::size_t i = 0; i < 4; ++i)
        field[i] = static_cast<char>(b[i]);
}

WaveHeader decode(const unsigned char (&b)[header_size])
{
    WaveHeader h;
    id(h.ChunkID, b + 0);
    h.ChunkSize = u32(b + 4);
    id(h.Format, b + 8);
    id(h.Subchunk1ID, b + 12);
    h.Subchunk1Size = u32(b + 16);
    h.AudioFormat = u16(b + 20);
    h.NumChannels = u16(b + 22);
    h.SampleRate = u32(b + 24);
    h.ByteRate = u32(b + 28);
    h.BlockAlign = u16(b + 32);
    h.BitsPerSample = u16(b + 34);
    id(h.Subchunk2ID, b + 36);
    h.Subchunk2Size = u32(b + 40);
    return h;
}

// Whether standard output is a terminal. There the bytes of an ID could make
// up a control sequence (hide what follows, move the cursor, retitle the
// window), so they are shown escaped; a pipe or a file gets them unchanged.
bool to_terminal() { return isatty(STDOUT_FILENO) == 1; }

// Prints an ID's line: at most its four bytes, stopping at a zero byte. When
// escape is set, a byte outside printable ASCII (below 0x20, or 0x7f and
// above) shows as \x and two lowercase hex digits.
void print_id(const char* label, const char (&id)[4], bool escape)
{
    std::fputs(label, stdout);
    for (const char byte : id) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\0')
            break;
        if (escape && (c < 0x20 || c >= 0x7f))
            std::printf("\\x%02x", static_cast<unsigned>(c));
        else
            std::putchar(c);
    }
    std::putchar('\n');
}

// Every number fits an unsigned long.
void print(const WaveHeader& h, bool escape)
{
    print_id("ChunkID: ", h.ChunkID, escape);
    std::printf("ChunkSize: %lu bytes\n", static_cast<unsigned long>(h.ChunkSize));
    print_id("Format: ", h.Format, escape);
    print_id("Subchunk1ID: ", h.Subchunk1ID, escape);
    std::printf("Subchunk1Size: %lu bytes\n",
                static_cast<unsigned long>(h.Subchunk1Size));
    std::printf("AudioFormat: %lu\n", static_cast<unsigned long>(h.AudioFormat));
    std::printf("NumChannels: %lu\n", static_cast<unsigned long>(h.NumChannels));
    std::printf("SampleRate: %lu Hz\n", static_cast<unsigned long>(h.SampleRate));
    std::printf("ByteRate: %lu bytes/second\n",
                static_cast<unsigned long>(h.ByteRate));
    std::printf("BlockAlign: %lu bytes\n", static_cast<unsigned long>(h.BlockAlign));
    std::printf("BitsPerSample: %lu\n",
                static_cast<unsigned long>(h.BitsPerSample));
    print_id("Subchunk2ID: ", h.Subchunk2ID, escape);
    std::printf("Subchunk2Size: %lu bytes\n",
                static_cast<unsigned long>(h.Subchunk2Size));
}

}  // namespace

int main()
{
    console::prompt("Input file name: ");

    char name[name_max + 1];
    switch (read_name(name)) {
    case Name::ok:
        break;
    case Name::missing:
        return finish("No input file name given!\n", 1);
    case Name::unusable:
        return finish("Input file not found/corrupted!\n", 1);
    }

    std::FILE* file = std::fopen(name, "rb");
    if (file == nullptr)
        return finish("Input file not found/corrupted!\n", 1);
    // A file shorter than the header, a read error and a folder (which opens
    // but cannot be read) all come up short here.
    unsigned char bytes[header_size];
    const bool whole = std::fread(bytes, 1, header_size, file) == header_size;
    // The header is in memory; a failed close of the input loses nothing.
    std::fclose(file);
    if (!whole)
        return finish("Input file not found/corrupted!\n", 1);

    // The report goes out as the prompt and every message do: a reader gone
    // away makes a failed write and status 1, not a process killed mid-line.
    const console::Speaking speaking;
    print(decode(bytes), to_terminal());
    return finish("", 0);
}
