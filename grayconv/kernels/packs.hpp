// The byte shuffles that pack the text of levels below 1000, four at a
// time, for the kernels that write text 16 levels at a time (chain_free.cpp,
// avx512.cpp, neon.cpp, whose table look-up takes a byte past 15 as zero as
// a shuffle takes one with its top bit set). Made by the compiler: nothing is worked out at start-up.
#pragma once

namespace kernel {

// For each group of four levels below 1000, laid out as the bytes
// (hundreds, tens, units, blank) each, digits as characters: the shuffle
// that drops the leading zeros, and the length of what is left. Bit 2k of
// the index says that level k has two digits or more, bit 2k + 1 that it
// has three.
struct Packs {
    alignas(16) unsigned char shuffle[256][16];
    unsigned char length[256];
    constexpr Packs() : shuffle(), length()
    {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned n = 0;
            for (unsigned k = 0; k < 4; ++k) {
                if ((m >> (2 * k + 1) & 1) != 0)
                    shuffle[m][n++] = static_cast<unsigned char>(4 * k);
                if ((m >> (2 * k) & 1) != 0)
                    shuffle[m][n++] = static_cast<unsigned char>(4 * k + 1);
                shuffle[m][n++] = static_cast<unsigned char>(4 * k + 2);
                shuffle[m][n++] = static_cast<unsigned char>(4 * k + 3);
            }
            length[m] = static_cast<unsigned char>(n);
            for (; n < 16; ++n)
                shuffle[m][n] = 0x80;
        }
    }
};

// Not inline: each kernel's file has a copy of its own, reached directly,
// where one shared copy would be reached through the position-independent
// program's table of addresses.
constexpr Packs packs{};

}  // namespace kernel
