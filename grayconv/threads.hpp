// Worker threads: a fixed team that runs numbered tasks together with the
// calling thread and returns when all are done, and one thread that does
// jobs in the background, in the order given, while the caller goes on.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "settings.hpp"

// The stack each thread gets: what a task needs is small, and eight MiB a
// thread would make the address space of a run grow with the cores.
pthread_attr_t* small_stacks();

// The cores this process may run on, as its CPU affinity mask says (so
// "taskset -c 0 grayconv" gets one), at least 1.
unsigned usable_cores();

// A monotonic clock in nanoseconds, for timing the team's rounds.
std::uint64_t monotonic_ns();

class Team {
public:
    // Starts up to helpers threads besides the caller; they block every
    // signal, so signals reach the thread that owns the output file. Fewer
    // may start if the system refuses: the work is the same, only slower.
    // With spin, where each thread of the team has a core to itself, a
    // thread that ran out of tasks watches for the next round, or the caller
    // for the last task, for a few microseconds before it sleeps: a round
    // then starts and ends without waiting for the scheduler to wake anyone.
    void start(unsigned helpers, bool spin);

    // Runs work(i) for i from 0 to count - 1 on the team and the caller, and
    // returns when every one has returned.
    template <class Work>
    void run(Work& work, unsigned count)
    {
        run([](void* w, unsigned i) { (*static_cast<Work*>(w))(i); }, &work, count);
    }

    // Ends and joins the helpers.
    void stop();

    unsigned size() const { return helpers_ + 1; }

    // How many threads, the caller included, a round wakes: the others sleep
    // until more are wanted. All of them until said otherwise.
    void set_active(unsigned threads) { active_ = threads; }
    unsigned active() const { return active_ < size() ? active_ : size(); }

private:
    using Task = void (*)(void* context, unsigned index);

    void run(Task task, void* context, unsigned count);
    static void* work(void* self);
    void take_tasks(std::uint32_t round, Task task, void* context, unsigned count);
    void await_round(std::uint32_t seen) const;
    void await_tasks(unsigned count) const;

    pthread_t threads_[settings::max_threads] = {};
    unsigned helpers_ = 0;
    unsigned active_ = settings::max_threads + 1;
    bool spin_ = false;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;
    bool quit_ = false;
    // The current round, under lock_: each call of run is one. posted_ is the
    // same, for threads that watch it without the lock.
    std::uint32_t round_ = 0;
    std::atomic<std::uint32_t> posted_{0};
    Task task_ = nullptr;
    void* context_ = nullptr;
    unsigned count_ = 0;
    // The round in the high half and the next task in the low half, so that a
    // helper that wakes late for a round that is over takes nothing from the
    // next one. The caller waits for the tasks, never for the helpers.
    std::atomic<std::uint64_t> ticket_{0};
    std::atomic<unsigned> finished_{0};
};

class Background {
public:
    // Jobs handed over and not yet done, at most: one being done, one
    // waiting, so the thread goes from one to the next without waiting for
    // the caller.
    static constexpr unsigned most_jobs = 2;

    // Starts the thread. It blocks every signal, so that signals reach the
    // thread that owns the output file. False if the system refuses it.
    bool start();

    // Hands over job(context), to be done after the jobs before it, once
    // fewer than most_jobs are still to do; job returns false on failure,
    // and the jobs after a failed one are dropped. The context must live
    // until the job is done.
    template <class Context, bool (*job)(Context&)>
    void post(Context& context)
    {
        post([](void* c) { return job(*static_cast<Context*>(c)); }, &context);
    }

    // Waits until at most pending jobs are still to do (none by default);
    // false if any job so far failed.
    bool wait(unsigned pending = 0);

    // The jobs handed over and not yet done, as it was a moment ago.
    unsigned pending();

    // Waits, then ends and joins the thread.
    void stop();

    bool started() const { return started_; }

private:
    using Job = bool (*)(void* context);

    void post(Job job, void* context);
    static void* work(void* self);

    pthread_t thread_{};
    bool started_ = false;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed_ = PTHREAD_COND_INITIALIZER;
    // Under lock_: the jobs to do, in order, the first being done.
    Job jobs_[most_jobs] = {};
    void* contexts_[most_jobs] = {};
    unsigned first_ = 0;
    unsigned count_ = 0;
    bool failed_ = false;
    bool quit_ = false;
};
