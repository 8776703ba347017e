// The temporary file the graymap is written to, in the working folder: a
// file without a name where the file system allows (Linux's O_TMPFILE), and
// otherwise one named "output.ppm.XXXXXXXX.tmp". While it exists, SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGXCPU and SIGXFSZ remove a named one before
// they end the process; an unnamed one goes with the process however it
// ends. While it has a name, the run holds a lock on it (flock), so that a
// later run can tell a file left by a run that was killed (SIGKILL) from one
// still in use, and remove it. It knows nothing of what becomes of an earlier
// "output.ppm": it is written, read back, or given a name, as its owner
// asks.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include "descriptor.hpp"

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { discard(); }  // a file never put in place goes
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Removes the named temporary files of runs that have ended, which a
    // SIGKILL or a crash can leave: files of the user's own in the working
    // folder, named as this program names them, that no run holds.
    static void remove_abandoned();

    // Creates it with no more than mode's permission bits (masked by the
    // umask), after the signals above are caught.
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

    // Renames the named file over target, closing it first. The moment
    // between naming and renaming is as short as the file system allows.
    // False leaves target as it was and the file removed.
    bool rename_over(const char* target);

    // Closes the file and removes it, if it is still there; and the signals
    // are no longer caught.
    void discard();

    // The file is in place: closes it, and the signals are no longer caught.
    void placed();

private:
    Descriptor fd_;
};
