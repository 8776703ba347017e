// The output file, and what becomes of an earlier "output.ppm". The graymap
// is written to a temporary file (temp_file.hpp) and put in the place of
// "output.ppm" only once it is whole: renamed over it, or, where the folder
// would refuse that rename, copied into it (in_place_copy.hpp). So a run
// that fails, or is stopped by a signal, leaves an earlier "output.ppm"
// exactly as it was, and no temporary file behind.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include "descriptor.hpp"
#include "outcome.hpp"
#include "temp_file.hpp"

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() = default;  // one never committed discards itself
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file. An existing regular "output.ppm" must be
    // writable by the user, as writing into it would require, and the new
    // file takes over its permission bits and, where the process may, its
    // owner and group. In a sticky folder (such as /tmp), where only an
    // entry's owner, the folder's owner and root may replace it, another
    // user's "output.ppm" is opened here to be written in place at commit,
    // or refused if it is not a regular file.
    Outcome create();

    // Writes all of the count pieces; false at the first failure.
    bool write(iovec* pieces, int count) { return temp_.write(pieces, count); }

    // Puts the graymap in the place of "output.ppm". From its start every
    // signal that can be held off waits, on every thread: one that came
    // before the point where "output.ppm" changes still stops the run as it
    // would have, with "output.ppm" as it was; one that comes later is too
    // late, and the run ends as the success it is, the signals held off to
    // its end. (A mode that does not let the owner read the file is given
    // just after that point; should that fail, the run fails.)
    Outcome commit();

private:
    Outcome rename_over();
    Outcome write_in_place();

    TempFile temp_;
    Descriptor earlier_;  // an earlier "output.ppm" to be written in place
};

namespace output {

constexpr char name[] = "output.ppm";

// Writes all of the count pieces into out; false at the first failure.
inline bool write(OutputFile& out, iovec* pieces, int count) { return out.write(pieces, count); }

}  // namespace output
