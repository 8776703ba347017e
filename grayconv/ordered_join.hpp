// The chunks of the image put back in file order, one after another: the
// first error in file order is the one reported, and the pixels that chunks
// share are joined from the tail of one and the head of the next.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "chunk.hpp"
#include "outcome.hpp"
#include "window.hpp"

class OrderedJoin {
public:
    // Room before each chunk's text for the pixel that joins it to the
    // chunk before.
    static constexpr std::size_t slot = 16;

    // The room the text of a chunk of the given bytes needs, from the start
    // of its slot on, where carried digits may stand before its bytes.
    static std::size_t text_size(std::size_t bytes)
    {
        return slot + Carry::most + bytes + text_room;
    }

    OrderedJoin(std::uint32_t width, std::uint64_t total) : width_(width), total_(total) {}

    // Takes the next chunk, converted: its error, or the text it adds, as
    // one piece: the pixel it finishes, written in the slot before its text,
    // and its text. The chunk's first sample is the one after the last taken.
    Outcome take(Chunk& c, iovec& piece);

    bool image_whole() const { return taken_ == total_; }
    std::uint64_t taken() const { return taken_; }

private:
    std::uint32_t width_;
    std::uint64_t total_;
    std::uint64_t taken_ = 0;
    std::uint32_t pending_[3] = {0, 0, 0};  // samples of a pixel not yet whole
    unsigned pendings_ = 0;
};
