#include "threads.hpp"

#include <sched.h>

#include <time.h>

#include <cstddef>

#include "held_signals.hpp"

std::uint64_t monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
}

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

// Sanitizers need deeper stacks for the same work; they keep the default.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define GRAYCONV_DEFAULT_STACKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRAYCONV_DEFAULT_STACKS 1
#endif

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

// Calls done() until it is true or the spin time is over.
template <class Done>
void spin_until(Done done)
{
    const std::uint64_t until = monotonic_ns() + settings::spin_ns;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done())
                return;
            relax();
        }
        if (monotonic_ns() >= until)
            return;
    }
}

}  // namespace

void Team::start(unsigned helpers, bool spin)
{
    if (helpers > settings::max_threads)
        helpers = settings::max_threads;
    spin_ = spin;
    const signals::Held held(signals::every());  // the new threads inherit it
    while (helpers_ < helpers &&
           pthread_create(&threads_[helpers_], small_stacks(), work, this) == 0)
        ++helpers_;
}

// Takes tasks of the given round until there are none left in it.
void Team::take_tasks(std::uint32_t round, Task task, void* context, unsigned count)
{
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    for (;;) {
        if (ticket >> 32 != round || (ticket & 0xffffffffu) >= count)
            return;
        if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel))
            continue;
        task(context, static_cast<unsigned>(ticket & 0xffffffffu));
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
            pthread_mutex_lock(&lock_);
            pthread_cond_signal(&done_);
            pthread_mutex_unlock(&lock_);
        }
        ticket = ticket_.load(std::memory_order_acquire);
    }
}

// Before sleeping, watches a while for the round after seen.
void Team::await_round(std::uint32_t seen) const
{
    if (spin_)
        spin_until([this, seen] { return posted_.load(std::memory_order_acquire) != seen; });
}

// Before sleeping, watches a while for the last of count tasks.
void Team::await_tasks(unsigned count) const
{
    if (spin_)
        spin_until([this, count] { return finished_.load(std::memory_order_acquire) == count; });
}

void* Team::work(void* self)
{
    Team& team = *static_cast<Team*>(self);
    std::uint32_t seen = 0;
    pthread_mutex_lock(&team.lock_);
    for (;;) {
        while (team.round_ == seen && !team.quit_)
            pthread_cond_wait(&team.wake_, &team.lock_);
        if (team.quit_)
            break;
        seen = team.round_;
        const Task task = team.task_;
        void* const context = team.context_;
        const unsigned count = team.count_;
        pthread_mutex_unlock(&team.lock_);
        team.take_tasks(seen, task, context, count);
        team.await_round(seen);
        pthread_mutex_lock(&team.lock_);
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
    const std::uint32_t round = ++round_;
    task_ = task;
    context_ = context;
    count_ = count;
    finished_.store(0, std::memory_order_relaxed);
    ticket_.store(std::uint64_t{round} << 32, std::memory_order_release);
    posted_.store(round, std::memory_order_release);
    if (active() == size()) {
        pthread_cond_broadcast(&wake_);
    } else {
        // Each signal wakes one more sleeping helper; one still awake from
        // the round before joins in by itself.
        for (unsigned i = 1; i < active(); ++i)
            pthread_cond_signal(&wake_);
    }
    pthread_mutex_unlock(&lock_);
    take_tasks(round, task, context, count);
    await_tasks(count);
    pthread_mutex_lock(&lock_);
    while (finished_.load(std::memory_order_acquire) != count)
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

bool Background::start()
{
    // Every signal goes to the main thread, which holds them off while it
    // puts the output in place; a SIGXFSZ that a write of this thread
    // raises is passed on to it (signal_cleanup.hpp).
    const signals::Held held(signals::every());
    started_ = pthread_create(&thread_, small_stacks(), work, this) == 0;
    return started_;
}

void* Background::work(void* self)
{
    Background& b = *static_cast<Background*>(self);
    pthread_mutex_lock(&b.lock_);
    for (;;) {
        while (b.count_ == 0 && !b.quit_)
            pthread_cond_wait(&b.changed_, &b.lock_);
        if (b.count_ == 0)
            break;
        const Job job = b.jobs_[b.first_];
        void* const context = b.contexts_[b.first_];
        // The jobs go in order: after one failed, the rest are not done.
        if (!b.failed_) {
            pthread_mutex_unlock(&b.lock_);
            const bool ok = job(context);
            pthread_mutex_lock(&b.lock_);
            b.failed_ = !ok;
        }
        b.first_ = (b.first_ + 1) % most_jobs;
        --b.count_;
        pthread_cond_broadcast(&b.changed_);
    }
    pthread_mutex_unlock(&b.lock_);
    return nullptr;
}

void Background::post(Job job, void* context)
{
    pthread_mutex_lock(&lock_);
    while (count_ == most_jobs)
        pthread_cond_wait(&changed_, &lock_);
    const unsigned i = (first_ + count_) % most_jobs;
    jobs_[i] = job;
    contexts_[i] = context;
    ++count_;
    pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&lock_);
}

bool Background::wait(unsigned pending)
{
    pthread_mutex_lock(&lock_);
    while (count_ > pending)
        pthread_cond_wait(&changed_, &lock_);
    const bool ok = !failed_;
    pthread_mutex_unlock(&lock_);
    return ok;
}

unsigned Background::pending()
{
    pthread_mutex_lock(&lock_);
    const unsigned n = count_;
    pthread_mutex_unlock(&lock_);
    return n;
}

void Background::stop()
{
    wait();
    pthread_mutex_lock(&lock_);
    quit_ = true;
    pthread_cond_broadcast(&changed_);
    pthread_mutex_unlock(&lock_);
    pthread_join(thread_, nullptr);
    started_ = false;
    quit_ = false;
}
