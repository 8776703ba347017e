// The chunks of a window put back in file order: the first error in file
// order is the one reported, and the pixels that chunks share are joined
// from the tail of one and the head of the next.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "chunk_plan.hpp"
#include "outcome.hpp"

class OrderedJoin {
public:
    OrderedJoin(std::uint32_t width, std::uint64_t total) : width_(width), total_(total) {}

    // Takes the chunks of plan in order, up to the first error or the last
    // sample of the image; the text of the window goes to pieces, count of
    // them.
    Outcome join(ChunkPlan& plan, iovec* pieces, int& count);

    const Progress& progress() const { return progress_; }
    bool image_whole() const { return progress_.taken == total_; }

private:
    std::uint32_t width_;
    std::uint64_t total_;
    Progress progress_;
    std::uint32_t pending_[3] = {0, 0, 0};  // samples of a pixel not yet whole
    unsigned pendings_ = 0;
};
