#include "held_signals.hpp"

#include <pthread.h>

namespace signals {

sigset_t only(int sig)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    return set;
}

sigset_t every()
{
    sigset_t set;
    sigfillset(&set);
    return set;
}

Held::Held(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, &old_); }

Held::~Held()
{
    if (restore_)
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

namespace {

// The signals whose default action leaves the process to go on: ignored,
// a continue, or a stop (after which it goes on where it was).
bool harmless_by_default(int sig)
{
    return sig == SIGCHLD || sig == SIGCONT || sig == SIGURG || sig == SIGWINCH ||
           sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU;
}

}  // namespace

bool ending_one_pending()
{
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&pending, sig) != 1)
            continue;
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) != 0)
            continue;
        if (action.sa_handler == SIG_IGN ||
            (action.sa_handler == SIG_DFL && harmless_by_default(sig)))
            continue;
        return true;
    }
    return false;
}

}  // namespace signals
