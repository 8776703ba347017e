// The output file. The graymap is written to a temporary file in the working
// folder, unnamed where the file system allows, and put in the place of
// "output.ppm" only once it is whole: given a name and renamed over
// "output.ppm", or, where the folder would refuse that rename, copied into
// it. So a run that fails, or is stopped by a signal, leaves an earlier
// "output.ppm" exactly as it was, and no temporary file behind.
#pragma once

#include <sys/uio.h>

#include <cstddef>

#include "outcome.hpp"

struct OutputFile {
    int fd = -1;       // the temporary file
    int earlier = -1;  // an earlier "output.ppm" to be written in place, or -1
};

namespace output {

constexpr char name[] = "output.ppm";

// Creates the temporary file. An existing regular "output.ppm" must be
// writable by the user, as writing into it would require, and the new file
// takes over its permission bits and, where the process may, its owner and
// group. In a sticky folder (such as /tmp), where only an entry's owner, the
// folder's owner and root may replace it, another user's "output.ppm" is
// opened here to be written in place at commit, or refused if it is not a
// regular file. From here until commit or discard, SIGINT, SIGTERM, SIGHUP,
// SIGPIPE, SIGXCPU and SIGXFSZ remove a named temporary file before they end
// the process.
Outcome create(OutputFile& out);

// Writes all of the count pieces; false at the first failure.
bool write(OutputFile& out, iovec* pieces, int count);

// Puts the temporary file in the place of "output.ppm" and closes it.
Outcome commit(OutputFile& out);

// Closes and removes the temporary file.
void discard(OutputFile& out);

}  // namespace output
