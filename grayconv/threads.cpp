#include "threads.hpp"

#include <sched.h>
#include <time.h>

#include <cstddef>

#include "held_signals.hpp"

unsigned usable_cores()
{
#ifdef CPU_COUNT
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return 1;
}

std::uint64_t monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
}

Condition::Condition()
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

void Condition::wait_until(Locked& locked, std::uint64_t until)
{
    timespec at{};
    at.tv_sec = static_cast<time_t>(until / 1000000000u);
    at.tv_nsec = static_cast<long>(until % 1000000000u);
    pthread_cond_timedwait(&cond_, locked.mutex().get(), &at);
}

// The sleeper counts itself before its last look at the events, and the
// notifier counts the event before it looks for sleepers: of the two, at
// least one sees the other.
void EventCount::wait(std::uint32_t seen)
{
    Locked locked(mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    while (events_.load(std::memory_order_seq_cst) == seen)
        woken_.wait(locked);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

void EventCount::notify(unsigned wake)
{
    events_.fetch_add(1, std::memory_order_seq_cst);
    const unsigned sleepers = sleepers_.load(std::memory_order_seq_cst);
    if (sleepers == 0 || wake == 0)
        return;
    const Locked locked(mutex_);
    if (wake >= sleepers) {
        woken_.broadcast();
    } else {
        for (unsigned i = 0; i < wake; ++i)
            woken_.signal();
    }
}

namespace {

// Sanitizers need deeper stacks for the same work; they keep the default.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRAYCONV_DEFAULT_STACKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRAYCONV_DEFAULT_STACKS 1
#endif

// What a thread of the stream needs is small, and eight MiB a thread would
// make the address space of a run grow with the cores.
pthread_attr_t* small_stacks()
{
#ifdef GRAYCONV_DEFAULT_STACKS
    return nullptr;
#else
    static pthread_attr_t attr;
    static bool made = false;
    if (!made) {
        if (pthread_attr_init(&attr) != 0)
            return nullptr;
        if (pthread_attr_setstacksize(&attr, std::size_t{256} << 10) != 0) {
            pthread_attr_destroy(&attr);
            return nullptr;
        }
        made = true;
    }
    return &attr;
#endif
}

}  // namespace

bool start_thread(pthread_t& thread, void* (*run)(void*), void* context)
{
    const signals::Held held(signals::every());  // the new thread inherits it
    return pthread_create(&thread, small_stacks(), run, context) == 0;
}
