#include "threads.hpp"

#include <sched.h>
#include <sys/mman.h>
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

namespace {

// Tells the core that this thread only waits, so that it spends less power
// and lets the other thread of the core run.
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

// The sleeper counts itself before its last look at the events, and the
// notifier counts the event before it looks for sleepers: of the two, at
// least one sees the other.
void EventCount::wait(std::uint32_t seen, std::uint64_t spin_ns)
{
    if (spin_ns != 0) {
        const std::uint64_t until = monotonic_ns() + spin_ns;
        do {
            for (int i = 0; i < 64; ++i) {
                if (events_.load(std::memory_order_seq_cst) != seen)
                    return;
                relax();
            }
        } while (monotonic_ns() < until);
    }
    Locked locked(mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    while (events_.load(std::memory_order_seq_cst) == seen)
        woken_.wait(locked);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

void EventCount::notify()
{
    events_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0)
        return;
    const Locked locked(mutex_);
    woken_.signal();
}

void EventCount::notify_all()
{
    events_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) == 0)
        return;
    const Locked locked(mutex_);
    woken_.broadcast();
}

// Sanitizers need deeper stacks for the same work; they keep the default.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRAYCONV_DEFAULT_STACKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRAYCONV_DEFAULT_STACKS 1
#endif

Stacks::~Stacks()
{
    if (memory_ != nullptr)
        munmap(memory_, count_ * stride);
}

bool Stacks::make(unsigned count)
{
#ifdef GRAYCONV_DEFAULT_STACKS
    static_cast<void>(count);
    return true;
#else
    void* const memory = mmap(nullptr, count * stride, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    memory_ = static_cast<unsigned char*>(memory);
    count_ = count;
    // A guard page below each stack, as the system gives a stack of its own.
    for (unsigned i = 0; i < count; ++i)
        if (mprotect(memory_ + i * stride, guard, PROT_NONE) != 0)
            return false;
    return true;
#endif
}

bool Stacks::start(unsigned i, pthread_t& thread, void* (*run)(void*), void* context)
{
    const signals::Held held(signals::every());  // the new thread inherits it
#ifdef GRAYCONV_DEFAULT_STACKS
    static_cast<void>(i);
    return pthread_create(&thread, nullptr, run, context) == 0;
#else
    pthread_attr_t attr;
    if (i >= count_ || pthread_attr_init(&attr) != 0)
        return false;
    const bool ok = pthread_attr_setstack(&attr, memory_ + i * stride + guard, size) == 0 &&
                    pthread_create(&thread, &attr, run, context) == 0;
    pthread_attr_destroy(&attr);
    return ok;
#endif
}
