/*
 * Lays out a window in three passes over the same chunks. The first fixes bounds, text places and
 * continues, which the second needs to fill counts_, on the team or from counted. The third must
 * run in order, since a chunk's starting state selects which of its two counts moves the next
 * chunk on.
 */
#include "chunk_plan.hpp"

void ChunkPlan::make(const unsigned char* begin, const unsigned char* end, unsigned most,
                     char* text, std::uint32_t width, std::uint64_t total,
                     const Progress& progress, Team& team, const CountedChunks& counted)
{
    const auto length = static_cast<std::size_t>(end - begin);
    const bool known = counted.n > 1;
    const std::size_t fit = length / settings::chunk_min;
    n_ = known ? counted.n : fit < 1 ? 1 : fit < most ? static_cast<unsigned>(fit) : most;
    for (unsigned i = 0; i < n_; ++i) {
        Chunk& c = chunks_[i];
        if (known) {
            c.begin = i == 0 ? begin : counted.begin[i];
            c.end = i + 1 < n_ ? counted.begin[i + 1] : end;
        } else {
            c.begin = begin + length * i / n_;
            c.end = begin + length * (i + 1) / n_;
        }
        const auto from = static_cast<std::size_t>(c.begin - begin);
        c.continues = i > 0 && numbers::is_digit(c.begin[-1]);
        c.width = width;
        // Texts start a chunk's length plus 64 apart: 48 past its bytes, then 16 for the next
        // joining pixel.
        c.text = text + from + i * chunk_room + slot;
    }
    auto count = [this](unsigned i) {
        const Chunk& c = chunks_[i];
        counts_[i] = numbers::count_numbers(c.begin, c.end, c.continues);
    };
    if (known) {
        for (unsigned i = 0; i + 1 < n_; ++i) {
            // Counted as if the byte before were no digit: a number it
            // continues does not start here.
            counts_[i] = counted.count[i];
            // Where 1234 is split as 12 and 34, the 34 was counted, though the earlier chunk takes
            // it whole.
            if (chunks_[i].continues && numbers::is_digit(*chunks_[i].begin))
                --counts_[i].numbers[0];
        }
    } else if (n_ > 1) {
        team.run(count, n_ - 1);  // the last chunk's count is never needed
    }
    bool state = progress.in_comment;
    std::uint64_t first = progress.taken;
    for (unsigned i = 0; i < n_; ++i) {
        Chunk& c = chunks_[i];
        c.in_comment = state;
        c.first = first;
        // Zero once earlier chunks cover the image, where the unsigned subtraction would wrap.
        c.limit = first < total ? total - first : 0;
        if (i + 1 < n_) {
            first += counts_[i].numbers[state];
            state = counts_[i].ends_in_comment[state];
        }
    }
}
