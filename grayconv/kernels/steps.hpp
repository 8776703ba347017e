// The byte shuffles that lay out the numbers of 8 bytes of a block, for the
// kernels that read plain blocks in the chain-free way (chain_free.cpp,
// neon.cpp). Made by the compiler: nothing is worked out at start-up.
#pragma once

namespace kernel {

// For each 10-bit digit mask of an 8-byte step and the 2 bytes before it
// (bit j for byte j of the 10), the shuffle that lays out the numbers whose
// last digit is one of the step's bytes (bytes 2 to 9), in order: number k
// gets its tens and units at bytes 2k and 2k + 1 and its hundreds at byte
// 8 + 2k, zero where it is shorter (an index with its top bit set gives zero
// in a byte shuffle and in a table look-up alike). A number ends where the
// next byte is no digit; the byte after the 10 is taken for none, and where
// it is a digit the last number laid out is not counted, so the next step's
// numbers cover it. Masks with a run of more than three digits never come
// here (their blocks go to the walk); what the table holds for them does not
// matter. No more than four numbers end in 8 bytes, each needing a byte
// after it.
struct Steps {
    alignas(16) unsigned char shuffle[1024][16];
    constexpr Steps() : shuffle()
    {
        for (unsigned m = 0; m < 1024; ++m) {
            for (unsigned i = 0; i < 16; ++i)
                shuffle[m][i] = 0x80;
            unsigned k = 0;
            for (unsigned e = 2; e < 10; ++e) {
                const bool ends = (m >> e & 1) != 0 && (e == 9 || (m >> (e + 1) & 1) == 0);
                if (!ends || k == 4)
                    continue;
                shuffle[m][2 * k + 1] = static_cast<unsigned char>(e);
                if ((m >> (e - 1) & 1) != 0) {
                    shuffle[m][2 * k] = static_cast<unsigned char>(e - 1);
                    if ((m >> (e - 2) & 1) != 0)
                        shuffle[m][8 + 2 * k] = static_cast<unsigned char>(e - 2);
                }
                ++k;
            }
        }
    }
};

// Not inline: each kernel's file has a copy of its own, reached directly.
constexpr Steps steps{};

}  // namespace kernel
