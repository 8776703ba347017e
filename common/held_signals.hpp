// Signals held off: blocked in the calling thread for a while, so that they
// wait, pending, instead of acting at once. The console, the output file and
// the threads all hold signals this one way.
#pragma once

#include <signal.h>

namespace signals {

// Just the one signal.
sigset_t only(int sig);

// Every signal that can be held off. (SIGKILL and SIGSTOP cannot; a fault
// such as SIGSEGV that the process itself causes is delivered anyway.)
sigset_t every();

// Holds the signals of set off in this thread while it exists, and then
// restores the mask it found.
class Held {
public:
    explicit Held(const sigset_t& set);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Keeps the signals held after this object is gone, for the rest of the
    // thread's life: the process then ends with them still pending, and they
    // never act.
    void for_good() { restore_ = false; }

private:
    sigset_t old_;
    bool restore_ = true;
};

// Whether a signal is pending, held off, whose action would end the process
// once it is let through: one that is not ignored, and not one whose default
// action ignores it, continues the process or stops it.
bool ending_one_pending();

}  // namespace signals
