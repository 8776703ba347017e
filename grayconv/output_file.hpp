// The output file. The graymap is written to a new temporary file beside
// "output.ppm" and renamed over it only once it is whole and closed, so a
// run that fails, or is stopped by a signal, leaves an earlier "output.ppm"
// exactly as it was and no temporary file behind.
#pragma once

#include <sys/uio.h>

#include <cstddef>

#include "outcome.hpp"

struct OutputFile {
    int fd = -1;
};

namespace output {

constexpr char name[] = "output.ppm";

// Creates the temporary file. An existing regular "output.ppm" must be
// writable by the user, as writing into it would require, and the new file
// takes over its permission bits and, where the process may, its owner and
// group. From here until commit or discard, SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGXCPU and SIGXFSZ remove the temporary file before they end
// the process.
Outcome create(OutputFile& out);

// Writes all of the count pieces; false at the first failure.
bool write(OutputFile& out, iovec* pieces, int count);

// Closes the temporary file and renames it over "output.ppm".
Outcome commit(OutputFile& out);

// Closes and removes the temporary file.
void discard(OutputFile& out);

}  // namespace output
