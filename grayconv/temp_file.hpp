// The temporary file the graymap is written to, in the working folder: a
// file without a name where the file system allows (Linux's O_TMPFILE), and
// otherwise one named "output.ppm.XXXXXXXX.tmp" (temp_names.hpp). While it
// has a name, a signal that ends the run removes it first
// (signal_cleanup.hpp), and the run holds a lock on it (flock), so that a
// later run can tell a file left by a run that was killed (SIGKILL) from one
// still in use, and remove it (leftovers.hpp); an unnamed one goes with the
// process however it ends. It knows nothing of what becomes of an earlier
// "output.ppm": it is written, read back, or given a name, as its owner
// asks. A run has one at a time.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include "descriptor.hpp"
#include "temp_names.hpp"

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { discard(); }  // a file never put in place goes
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates it with no more than mode's permission bits (masked by the
    // umask), after the signals that end a run are caught.
    bool create(mode_t mode);

    int fd() const { return fd_.get(); }

    // Writes all of the count pieces; false at the first failure.
    bool write(iovec* pieces, int count);

    // Shows whether every write reached the file: a file system that keeps
    // writes back (NFS) may report a failure only when a descriptor closes.
    bool flushed();

    // Where the file is unnamed and nothing is named target, links it there
    // in one step: then it is in place, and true. False leaves it as it was.
    bool link_as(const char* target);

    // Gives an unnamed file a fresh name beside "output.ppm", to be renamed
    // over it next; a named one has it already. False leaves the file
    // removed.
    bool name_beside();

    // Renames the named file over target, and closes it. The moment between
    // naming and renaming is as short as the file system allows, and all
    // through it the file is open and locked. False leaves target as it was
    // and the file removed.
    bool rename_over(const char* target);

    // Removes the file, if it is still there, and closes it; and the signals
    // are no longer caught.
    void discard();

    // The file is in place: closes it, and the signals are no longer caught.
    void placed();

private:
    Descriptor fd_;
    char name_[temp_names::size] = {};
    bool named_ = false;  // name_ is the file's
};
