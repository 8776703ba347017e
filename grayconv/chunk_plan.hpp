// The chunks of one window: where each begins and ends, the state it begins
// in and the image index of its first sample.
//
// Each chunk but the last counts the numbers that start in it, in parallel,
// once for each state it may begin in (inside a comment or not); a running
// sum of the counts, in order, then gives every chunk its state and its
// first sample, and so its place in a pixel and in a row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunk.hpp"
#include "numbers.hpp"
#include "settings.hpp"
#include "threads.hpp"

// Where the image stands at the start of a window.
struct Progress {
    std::uint64_t taken = 0;  // samples read so far
    bool in_comment = false;
};

// Chunks of a window whose bounds and counts are known before the window is
// planned: counted as they were read, each by the thread that read it.
struct CountedChunks {
    unsigned n = 0;  // chunks; fewer than 2: none known
    const unsigned char* begin[settings::max_chunks] = {};  // each ends where the next begins
    numbers::Count count[settings::max_chunks] = {};        // of each chunk but the last
};

class ChunkPlan {
public:
    // Room before each chunk's text for the pixel that joins it to the
    // chunks before, and room after it: a chunk's text is at most 16 bytes
    // longer than its bytes, since every pixel but its last is written in
    // fewer bytes than its samples take.
    static constexpr std::size_t slot = 16;
    static constexpr std::size_t chunk_room = 64;

    // The bytes of text a window of length bytes may need.
    static std::size_t text_size(std::size_t length)
    {
        return length + settings::max_chunks * chunk_room;
    }

    // Cuts [begin, end) into at most most chunks of at least chunk_min
    // bytes, their text going to text (of text_size bytes), and places them
    // in the image from progress on, counting on team.
    // Where counted holds two chunks or more, they are the chunks, ending
    // at end, and no counting is done.
    void make(const unsigned char* begin, const unsigned char* end, unsigned most, char* text,
              std::uint32_t width, std::uint64_t total, const Progress& progress, Team& team,
              const CountedChunks& counted);

    // Converts every chunk on team, and runs also(i) for every i below
    // also_count in the same round: other work that may go on meanwhile.
    template <class Also>
    void convert(Team& team, Also& also, unsigned also_count)
    {
        auto task = [this, &also, also_count](unsigned i) {
            if (i < also_count)
                also(i);
            else
                convert_chunk(chunks_[i - also_count]);
        };
        team.run(task, also_count + n_);
    }

    unsigned size() const { return n_; }
    Chunk& operator[](unsigned i) { return chunks_[i]; }

private:
    Chunk chunks_[settings::max_chunks] = {};
    numbers::Count counts_[settings::max_chunks] = {};
    unsigned n_ = 0;
};
