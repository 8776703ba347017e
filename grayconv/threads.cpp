#include "threads.hpp"

#include <sched.h>
#include <signal.h>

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

void Team::start(unsigned helpers)
{
    if (helpers > settings::max_threads)
        helpers = settings::max_threads;
    first_round_ = round_;  // a helper that starts late must not miss the next round
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);  // the new threads inherit it
    while (helpers_ < helpers &&
           pthread_create(&threads_[helpers_], nullptr, work, this) == 0)
        ++helpers_;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void Team::take_tasks()
{
    for (unsigned i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count_;)
        task_(context_, i);
}

void* Team::work(void* self)
{
    Team& team = *static_cast<Team*>(self);
    pthread_mutex_lock(&team.lock_);
    unsigned seen = team.first_round_;
    for (;;) {
        while (team.round_ == seen && !team.quit_)
            pthread_cond_wait(&team.wake_, &team.lock_);
        if (team.quit_)
            break;
        seen = team.round_;
        pthread_mutex_unlock(&team.lock_);
        team.take_tasks();
        pthread_mutex_lock(&team.lock_);
        if (--team.busy_ == 0)
            pthread_cond_signal(&team.done_);
    }
    pthread_mutex_unlock(&team.lock_);
    return nullptr;
}

void Team::run(Task task, void* context, unsigned count)
{
    if (helpers_ == 0 || count == 1) {
        for (unsigned i = 0; i < count; ++i)
            task(context, i);
        return;
    }
    pthread_mutex_lock(&lock_);
    task_ = task;
    context_ = context;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_ = helpers_;
    ++round_;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&lock_);
    take_tasks();
    pthread_mutex_lock(&lock_);
    while (busy_ != 0)
        pthread_cond_wait(&done_, &lock_);
    pthread_mutex_unlock(&lock_);
}

void Team::stop()
{
    pthread_mutex_lock(&lock_);
    quit_ = true;
    pthread_cond_broadcast(&wake_);
    pthread_mutex_unlock(&lock_);
    for (unsigned i = 0; i < helpers_; ++i)
        pthread_join(threads_[i], nullptr);
    helpers_ = 0;
    quit_ = false;
}
