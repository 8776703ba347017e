// The temporary file the graymap is written to, in the working folder: a
// file without a name where the file system allows (Linux's O_TMPFILE), and
// otherwise one named "output.ppm.XXXXXXXX.tmp" (temp_names.hpp). While it
// has a name, a signal that ends the run removes it first
// (signal_cleanup.hpp), and the run holds a lock on it (flock), so that a
// later run can tell a file left by a run that was killed (SIGKILL) from one
// still in use, and remove it (leftovers.hpp); an unnamed one goes with the
// process however it ends. Its owner may always read it, so that the tidy
// can open it to try its lock: a mode that would not let the owner read it
// is given only once the file is in place. It knows nothing of what becomes
// of an earlier "output.ppm": it is written, read back, or given a name, as
// its owner asks. A run has one at a time.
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
    // umask), after the signals that end a run are caught. That is the mode
    // it has once in place; until then the owner may read it too.
    bool create(mode_t mode);

    int fd() const { return fd_.get(); }

    // The mode it is to have once in place, in place of the one create()
    // gave it; until then the owner may read it too. False if the system
    // refuses.
    bool set_mode(mode_t mode);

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

    // Renames the named file over target. The moment between naming and
    // renaming is as short as the file system allows, and all through it
    // the file is open and locked. Then placed() follows. False leaves
    // target as it was and the file removed.
    bool rename_over(const char* target);

    // Removes the file, if it is still there, and closes it; and the signals
    // are no longer caught.
    void discard();

    // The file is in place: it is given its mode, where that had to wait,
    // and closed, and the signals are no longer caught. False if the mode
    // could not be given.
    bool placed();

private:
    Descriptor fd_;
    char name_[temp_names::size] = {};
    bool named_ = false;  // name_ is the file's
    mode_t mode_ = 0;     // once in place
};
