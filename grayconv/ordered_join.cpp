#include "ordered_join.hpp"

#include <cstddef>
#include <cstring>

Outcome OrderedJoin::join(ChunkPlan& plan, iovec* pieces, int& count)
{
    count = 0;
    for (unsigned i = 0; i < plan.size() && progress_.taken < total_; ++i) {
        Chunk& c = plan[i];
        if (c.error != Outcome::ok)
            return c.error;
        // A pixel finished here is written in the slot before the chunk's text.
        char* lead = c.text;
        for (unsigned h = 0; h < c.heads; ++h) {
            pending_[pendings_++] = c.head[h];
            if (pendings_ == 3) {
                const std::uint64_t pixel = (c.first + c.heads) / 3 - 1;
                char joined[ChunkPlan::slot];
                const char* stop = put_pixel(joined, pending_[0], pending_[1], pending_[2],
                                             pixel % width_ == 0);
                const auto length = static_cast<std::size_t>(stop - joined);
                lead -= length;
                std::memcpy(lead, joined, length);
                pendings_ = 0;
            }
        }
        for (unsigned t = 0; t < c.tails; ++t)
            pending_[pendings_++] = c.tail[t];
        const auto length = static_cast<std::size_t>(c.text + c.text_length - lead);
        if (length != 0)
            pieces[count++] = {lead, length};
        progress_.taken = c.first + c.samples;
        progress_.in_comment = c.ends_in_comment;
    }
    return Outcome::ok;
}
