// The few thread calls the stream of windows needs, in one place: a thread
// started with every signal held off and a small stack, a lock and its
// guard, a condition to wait on, the cores this process may use and a
// monotonic clock. POSIX threads, not the C++ library's, whose condition
// variables live in the C++ runtime that the program does without.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// The cores this process may run on, as its CPU affinity mask says (so
// "taskset -c 0 grayconv" gets one), at least 1.
unsigned usable_cores();

// A monotonic clock in nanoseconds.
std::uint64_t monotonic_ns();

class Mutex {
public:
    Mutex() = default;
    ~Mutex() { pthread_mutex_destroy(&mutex_); }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    pthread_mutex_t* get() { return &mutex_; }

private:
    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
};

// Holds a mutex while it exists; unlocked() lets it go for a while.
class Locked {
public:
    explicit Locked(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Locked() { mutex_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    Mutex& mutex() { return mutex_; }

private:
    Mutex& mutex_;
};

// The mutex let go while the object exists, taken again when it goes: for
// the work a thread does between two looks at shared state.
class Unlocked {
public:
    explicit Unlocked(Locked& locked) : mutex_(locked.mutex()) { mutex_.unlock(); }
    ~Unlocked() { mutex_.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    Mutex& mutex_;
};

// A condition on the monotonic clock, waited on under a Locked mutex.
class Condition {
public:
    Condition();
    ~Condition() { pthread_cond_destroy(&cond_); }
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    void wait(Locked& locked) { pthread_cond_wait(&cond_, locked.mutex().get()); }
    // Waits at most until the monotonic time until (nanoseconds).
    void wait_until(Locked& locked, std::uint64_t until);
    void signal() { pthread_cond_signal(&cond_); }
    void broadcast() { pthread_cond_broadcast(&cond_); }

private:
    pthread_cond_t cond_;
};

// A count of events that threads out of work sleep on. Such a thread takes
// the count (prepare), looks for work once more, and sleeps (wait) only if
// no event came meanwhile; whoever makes work counts an event (notify).
// Where nobody sleeps, an event costs an atomic add and a load: no lock and
// no system call. A notify wakes one sleeper: one that finds more work than
// it takes wakes the next, so that no thread spends its time waking many.
class EventCount {
public:
    std::uint32_t prepare() const { return events_.load(std::memory_order_seq_cst); }
    // Sleeps until an event after the one seen. Where the waiting thread has
    // a core to itself, it may first watch for the event for spin_ns
    // nanoseconds: an event soon after then wakes it without the system's
    // help.
    void wait(std::uint32_t seen, std::uint64_t spin_ns = 0);
    // Counts an event and wakes one sleeper, or all of them.
    void notify();
    void notify_all();

private:
    std::atomic<std::uint32_t> events_{0};
    std::atomic<unsigned> sleepers_{0};
    Mutex mutex_;
    Condition woken_;
};

// The stacks of the stream's threads, made in one mapping before any of them
// starts, each with a guard page below it. A thread that the system gave a
// stack of its own would map it and set its guard as it starts, each a
// change to the address space that the threads already running wait on, and
// on some machines each start then costs a tenth of a millisecond. A thread
// needs little of its stack, and eight MiB each would make the address space
// grow with the cores. Sanitizer builds, whose threads need deeper stacks,
// take the system's.
class Stacks {
public:
    static constexpr std::size_t size = std::size_t{256} << 10;
    static constexpr std::size_t guard = 4096;
    static constexpr std::size_t stride = size + guard;

    Stacks() = default;
    ~Stacks();
    Stacks(const Stacks&) = delete;
    Stacks& operator=(const Stacks&) = delete;

    // Maps count stacks; false where the system refuses.
    bool make(unsigned count);

    // Starts a thread on stack i that runs run(context), with every signal
    // held off, so that signals reach the main thread alone (a SIGXFSZ its
    // own writes raise is passed on to it: signal_cleanup.hpp); false where
    // the system refuses.
    bool start(unsigned i, pthread_t& thread, void* (*run)(void*), void* context);

private:
    unsigned char* memory_ = nullptr;
    unsigned count_ = 0;
};
