/*
 * Joins chunks in file order: samples of an unfinished pixel wait in pending_ until a later
 * chunk's heads complete it.
 */
#include "ordered_join.hpp"

#include <cstring>

Outcome OrderedJoin::take(Chunk& c, iovec& piece)
{
    if (c.error != Outcome::ok)
        return c.error;
    char* lead = c.text;
    for (unsigned h = 0; h < c.heads; ++h) {
        pending_[pendings_++] = c.head[h];
        if (pendings_ == 3) {
            // With first 4 and heads 2, samples 4 and 5 finish pixel (4 + 2) / 3 - 1 = 1.
            const std::uint64_t pixel = (c.first + c.heads) / 3 - 1;
            char joined[slot];
            const char* stop = put_pixel(joined, pending_[0], pending_[1], pending_[2],
                                         pixel % width_ == 0);
            const auto length = static_cast<std::size_t>(stop - joined);
            // Its length is known only once formatted, so the pixel is copied to end exactly where
            // the text begins, leaving no gap.
            lead -= length;
            std::memcpy(lead, joined, length);
            pendings_ = 0;
        }
    }
    for (unsigned t = 0; t < c.tails; ++t)
        pending_[pendings_++] = c.tail[t];
    piece.iov_base = lead;
    piece.iov_len = static_cast<std::size_t>(c.text + c.text_length - lead);
    taken_ = c.first + c.samples;
    return Outcome::ok;
}
