// The removal of the named temporary file when a signal ends the run.
//
// A run has one temporary file at a time, and only a named one needs this:
// an unnamed file vanishes with the process, however it ends. So there is
// one name to remove, and it is kept here, as state of the process rather
// than of an object, because the handler must find it. SIGINT, SIGTERM,
// SIGHUP, SIGPIPE, SIGXCPU and SIGXFSZ are caught from before the file is
// created until it is put in place or removed; the handler removes the file
// and then lets the signal end the process as it would have. Only the main
// thread takes them: every other thread holds every signal off.
#pragma once

#include <signal.h>

namespace signal_cleanup {

// The signals caught.
sigset_t caught();

// Catches them, but those ignored when the program started (as under
// nohup), which stay ignored.
void arm();

// Gives the signals back the actions they had before arm(), and forgets the
// name.
void disarm();

// The file a signal removes before it ends the run, from now on. Called
// while caught() is held off, from the moment the name is made, so that no
// signal comes between the name and this.
void remove_on_signal(const char* name);

// No file to remove any more: it was removed, or renamed into place. Called
// while caught() is held off.
void forget();

// After a write failed as too large (EFBIG). A write past the file-size
// limit (RLIMIT_FSIZE) raises SIGXFSZ in the thread that wrote; the main
// thread takes it at once, the others hold every signal off and would keep
// it for ever. So it is taken from this thread and sent on to the process,
// where the main thread takes it: the run ends as the limit ends it, the
// file removed, whichever thread wrote. Where SIGXFSZ was ignored, there is
// none, and the failed write alone ends the run.
void pass_on_file_size_signal();

}  // namespace signal_cleanup
