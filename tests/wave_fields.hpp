// The thirteen fields of a WAVE header, built into bytes and into the text
// wavheader is expected to print for them.
#pragma once

#include <cstdint>
#include <string>

namespace wave {

inline std::string le16(std::uint32_t v)
{
    return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8 & 0xff)};
}

inline std::string le32(std::uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

// The thirteen fields; by default those of a 16-bit stereo PCM file at
// 44100 Hz holding 2048 bytes of audio.
struct Fields {
    std::string ChunkID = "RIFF";
    std::uint32_t ChunkSize = 2084;
    std::string Format = "WAVE";
    std::string Subchunk1ID = "fmt ";
    std::uint32_t Subchunk1Size = 16;
    std::uint32_t AudioFormat = 1;
    std::uint32_t NumChannels = 2;
    std::uint32_t SampleRate = 44100;
    std::uint32_t ByteRate = 176400;
    std::uint32_t BlockAlign = 4;
    std::uint32_t BitsPerSample = 16;
    std::string Subchunk2ID = "data";
    std::uint32_t Subchunk2Size = 2048;
};

inline std::string bytes_of(const Fields& f)
{
    return f.ChunkID + le32(f.ChunkSize) + f.Format + f.Subchunk1ID +
           le32(f.Subchunk1Size) + le16(f.AudioFormat) + le16(f.NumChannels) +
           le32(f.SampleRate) + le32(f.ByteRate) + le16(f.BlockAlign) +
           le16(f.BitsPerSample) + f.Subchunk2ID + le32(f.Subchunk2Size);
}

// An ID prints up to its first zero byte.
inline std::string shown(const std::string& id) { return id.substr(0, id.find('\0')); }

inline std::string text_of(const Fields& f)
{
    auto n = [](std::uint32_t v) { return std::to_string(v); };
    return "ChunkID: " + shown(f.ChunkID) + "\nChunkSize: " + n(f.ChunkSize) +
           " bytes\nFormat: " + shown(f.Format) +
           "\nSubchunk1ID: " + shown(f.Subchunk1ID) +
           "\nSubchunk1Size: " + n(f.Subchunk1Size) +
           " bytes\nAudioFormat: " + n(f.AudioFormat) +
           "\nNumChannels: " + n(f.NumChannels) + "\nSampleRate: " + n(f.SampleRate) +
           " Hz\nByteRate: " + n(f.ByteRate) +
           " bytes/second\nBlockAlign: " + n(f.BlockAlign) +
           " bytes\nBitsPerSample: " + n(f.BitsPerSample) +
           "\nSubchunk2ID: " + shown(f.Subchunk2ID) +
           "\nSubchunk2Size: " + n(f.Subchunk2Size) + " bytes\n";
}

// The fields as they stand in the first 44 bytes of a file.
inline Fields fields_of(const std::string& b)
{
    auto u = [&b](std::size_t at, std::size_t width) {
        std::uint32_t v = 0;
        for (std::size_t i = width; i-- > 0;)
            v = v << 8 | static_cast<unsigned char>(b.at(at + i));
        return v;
    };
    return {b.substr(0, 4),  u(4, 4),       b.substr(8, 4),  b.substr(12, 4),
            u(16, 4),        u(20, 2),      u(22, 2),        u(24, 4),
            u(28, 4),        u(32, 2),      u(34, 2),        b.substr(36, 4),
            u(40, 4)};
}

}  // namespace wave
