// The input file and the reads from it, never mapped into memory: a file cut
// short while it is read simply ends early. A regular file is read with
// pread at an offset, so that several threads can read windows of it at
// once. A pipe, a FIFO or a terminal is read with read as its data comes,
// never waiting for data that may come late or never once a read has some.
#pragma once

#include <cstddef>
#include <cstdint>

#include "descriptor.hpp"
#include "outcome.hpp"

// The open file: what it is and how large, as it was when it was opened.
struct Input {
    Descriptor fd;
    bool regular = false;    // read with pread, at an offset
    std::uint64_t size = 0;  // of a regular file
};

// What a read found: the bytes it brought, and whether the file ended or a
// read failed after them.
struct Part {
    std::size_t got = 0;
    bool ended = false;
    bool failed = false;
};

namespace input {

// Opens the named file for reading: unreadable if it cannot be opened.
Outcome open(Input& in, const char* name);

// Reads want bytes of a regular file from offset into to, until they are all
// there, the file ends or a read fails.
Part read_at(const Input& in, std::uint64_t offset, unsigned char* to, std::size_t want);

// Reads a pipe, a FIFO or a terminal into to, up to capacity bytes: at least
// one read, then more only while more is there already.
Part read_available(const Input& in, unsigned char* to, std::size_t capacity);

// Whether a read of fd would return at once: data, its end or an error.
// With wait, until one of them comes.
bool readable(int fd, bool wait);

}  // namespace input
