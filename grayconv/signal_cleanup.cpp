#include "signal_cleanup.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "held_signals.hpp"
#include "temp_names.hpp"

namespace signal_cleanup {

namespace {

// The one file a signal removes. The handler reads it, so it is a fixed
// array, and it is only changed while the caught signals are held off.
char doomed[temp_names::size];
volatile sig_atomic_t doomed_known = 0;

constexpr int signals_caught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ};
constexpr std::size_t caught_count = sizeof signals_caught / sizeof signals_caught[0];
struct sigaction before[caught_count];
bool armed = false;

// Removes the file, then lets the signal end the process as it would have:
// the default action is back, and the signal, held off while this handler
// runs, is delivered again as soon as it returns. Only async-signal-safe
// calls.
void remove_and_die(int sig)
{
    if (doomed_known)
        unlink(doomed);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

}  // namespace

sigset_t caught()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : signals_caught)
        sigaddset(&set, sig);
    return set;
}

void arm()
{
    struct sigaction handler {};
    handler.sa_handler = remove_and_die;
    sigemptyset(&handler.sa_mask);
    for (std::size_t i = 0; i < caught_count; ++i) {
        sigaction(signals_caught[i], nullptr, &before[i]);
        if (before[i].sa_handler != SIG_IGN)
            sigaction(signals_caught[i], &handler, nullptr);
    }
    armed = true;
}

void disarm()
{
    doomed_known = 0;
    if (!armed)
        return;
    for (std::size_t i = 0; i < caught_count; ++i)
        sigaction(signals_caught[i], &before[i], nullptr);
    armed = false;
}

void remove_on_signal(const char* name)
{
    std::size_t length = std::strlen(name);
    if (length >= sizeof doomed)
        length = sizeof doomed - 1;  // never so: the names are of one length
    std::memcpy(doomed, name, length);
    doomed[length] = '\0';
    doomed_known = 1;
}

void forget() { doomed_known = 0; }

void pass_on_file_size_signal()
{
    const sigset_t limit = signals::only(SIGXFSZ);
    const timespec now{0, 0};
    if (sigtimedwait(&limit, nullptr, &now) == SIGXFSZ)
        kill(getpid(), SIGXFSZ);
}

}  // namespace signal_cleanup
