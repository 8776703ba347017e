// Worker threads: a fixed team that runs numbered tasks together with the
// calling thread and returns when all are done.
#pragma once

#include <pthread.h>

#include <atomic>

#include "settings.hpp"

// The cores this process may run on, as its CPU affinity mask says (so
// "taskset -c 0 grayconv" gets one), at least 1.
unsigned usable_cores();

class Team {
public:
    using Task = void (*)(void* context, unsigned index);

    // Starts up to helpers threads besides the caller; they block every
    // signal, so signals reach the thread that owns the output file. Fewer
    // may start if the system refuses: the work is the same, only slower.
    void start(unsigned helpers);

    // Runs task(context, i) for i from 0 to count - 1 on the team and the
    // caller, and returns when every one has returned.
    void run(Task task, void* context, unsigned count);

    // Ends and joins the helpers.
    void stop();

    unsigned size() const { return helpers_ + 1; }

private:
    static void* work(void* self);
    void take_tasks();

    pthread_t threads_[settings::max_threads] = {};
    unsigned helpers_ = 0;
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake_ = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;
    unsigned round_ = 0;     // counts the calls of run; a new value wakes the helpers
    unsigned first_round_ = 0;  // the round the helpers were started in
    unsigned busy_ = 0;      // helpers still in the current round
    bool quit_ = false;
    Task task_ = nullptr;
    void* context_ = nullptr;
    unsigned count_ = 0;
    std::atomic<unsigned> next_{0};
};
