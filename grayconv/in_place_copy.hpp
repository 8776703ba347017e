// Copying a whole file into another in place, for an earlier "output.ppm"
// that the user may write but not replace: a lock that two runs take in
// turn, room set aside before the first byte changes, and the copy itself.
// It knows nothing of when a copy is wanted.
#pragma once

#include <sys/types.h>

namespace in_place {

// How long a run waits for another process's lock on the file before it
// gives up, in milliseconds. Another run of this program holds it only
// while it copies, which takes a fraction of a second even for a large
// graymap; a process that merely reads the file may hold it for ever.
constexpr int lock_wait_ms = 5000;

// Takes a write lock on all of fd, waiting at most lock_wait_ms while
// another process holds one. A file system without locks is written
// unlocked. The signals that end a run still end it while it waits.
bool lock(int fd);

// Sets aside room for the first size bytes of fd without changing its
// length (Linux's fallocate), so that a full disk shows before the first
// byte changes. Where the file system cannot, the copy finds out as it goes.
// A reserve that fails has given back what it had taken.
bool reserve(int fd, off_t size, off_t length_before);

// Gives back room reserved past length, the file's length, for a copy that
// will not happen.
void give_back(int fd, off_t length);

// Copies the whole of from into to, which then ends where from does. A copy
// that fails part way leaves to holding only what was copied, cut short,
// rather than the start of one file run into the rest of another; where
// nothing was copied, to keeps its length.
bool copy(int from, int to, off_t length_before);

}  // namespace in_place
