// The tidy of the named temporary files that runs left behind: a SIGKILL or
// a crash ends a run before it can remove its file.
#pragma once

namespace leftovers {

// Removes the named temporary files of runs that have ended: files of the
// user's own in the working folder, named as this program names them
// (temp_names.hpp), that no run holds. A live run holds a lock on its
// file (flock) until the file is renamed or removed, and a lock goes with
// the process however it ends; so a file that can be locked is a dead
// run's. Where the file system has no such locks, nothing is removed.
void tidy();

}  // namespace leftovers
