/*
 * Each timed round feeds a search that halves the team until a smaller one costs more, the writer
 * is the bottleneck or fewer than four threads remain.
 */
#include "team_size.hpp"

TeamSize::TeamSize(unsigned threads, bool fixed)
    : best_(threads), trying_(threads), settled_(fixed || threads < 4)
{
}

void TeamSize::measured(std::size_t bytes, std::uint64_t ns, bool writer_bound)
{
    const std::uint64_t kib = bytes >> 10;
    if (settled_ || kib == 0)
        return;
    if (seen_ < warm_up) {
        ++seen_;
        return;
    }
    if (writer_bound) {
        trying_ = best_;
        settled_ = true;
        return;
    }
    // In ns a MiB; ns would have to pass 2^54 (half a year) to overflow.
    const std::uint64_t cost = (ns << 10) / kib;
    cost_ = timed_ == 0 || cost < cost_ ? cost : cost_;
    if (++timed_ < rounds)
        return;
    timed_ = 0;
    if (trying_ == best_) {
        best_cost_ = cost_;
    } else if (cost_ <= best_cost_ + best_cost_ / 32) {
        best_ = trying_;
        // The lower cost stays the yardstick, so losses of up to 1/32 cannot add up over several
        // halvings.
        best_cost_ = cost_ < best_cost_ ? cost_ : best_cost_;
    } else {
        trying_ = best_;
        settled_ = true;
        return;
    }
    if (best_ < 4) {
        trying_ = best_;
        settled_ = true;
        return;
    }
    // Rounded up: 5 threads try 3, and 16 try 8, 4, then 2.
    trying_ = (best_ + 1) / 2;
}
