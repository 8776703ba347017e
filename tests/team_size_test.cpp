// How many threads convert: the team's size follows the timings it is
// given. Fewer threads are kept while they convert a byte in no more time
// (within 3 %), the first size that is slower ends the search, the first
// windows are not timed, and a window where the caller waited for the
// writer ends it with the whole team.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "team_size.hpp"

namespace {

constexpr std::size_t window = std::size_t{3} << 19;

struct Case {
    const char* what;
    unsigned threads;
    bool fixed;
    int windows;
    // The nanoseconds the window of index i takes with threads threads, and
    // whether the caller waited for the writer in it.
    std::function<std::uint64_t(unsigned threads, int i)> cost;
    std::function<bool(int i)> writer_bound;
    std::vector<unsigned> tried;  // the sizes in turn
    unsigned kept;
};

std::uint64_t ns(double ms) { return static_cast<std::uint64_t>(ms * 1e6); }

const auto never = [](int) { return false; };

TEST(TeamSize, FollowsTheTimings)
{
    const Case cases[] = {
        {"memory feeds four threads' worth: beyond that, no faster", 14, false, 20,
         [](unsigned t, int) { return ns(4.0 / (t < 4 ? t : 4)); }, never, {14, 7, 4, 2, 4}, 4},
        {"every thread delivers", 14, false, 20, [](unsigned t, int) { return ns(14.0 / t); },
         never, {14, 7, 14}, 14},
        {"half as many threads, 2 % slower, do as well", 8, false, 12,
         [](unsigned t, int) { return t == 8 ? ns(1) : t == 4 ? ns(1.02) : ns(1.5); }, never,
         {8, 4, 2, 4}, 4},
        {"a fixed team stays as it is", 14, true, 10, [](unsigned, int) { return ns(1); },
         never, {14}, 14},
        {"a small team stays as it is", 3, false, 10, [](unsigned, int) { return ns(1); }, never,
         {3}, 3},
        // Each size is timed twice and its faster window counts, so one
        // window slowed by another process does not decide.
        {"every second window disturbed", 8, false, 8,
         [](unsigned t, int i) { return ns(8.0 / t) * (i % 2 == 1 ? 3 : 1); }, never,
         {8, 4, 8}, 8},
        // Half as many threads would seem as fast while the caller waits for
        // the writer; the search ends at once instead, with the whole team.
        {"the writer is the limit", 14, false, 20, [](unsigned, int) { return ns(1); },
         [](int i) { return i >= 2; }, std::vector<unsigned>{14}, 14},
        // The first windows also fault in the run's buffers and come out
        // slow: that must not make the whole team look no faster than half.
        {"the first two windows are slow", 14, false, 20,
         [](unsigned t, int i) { return ns(14.0 / t) * (i < 2 ? 10 : 1); }, never, {14, 7, 14},
         14},
        // Exactly the first two are left untimed: with four threads' worth
        // of memory, a fast second window would keep the whole team were it
        // timed, and a fast third one does.
        {"a fast second window is not timed", 14, false, 20,
         [](unsigned t, int i) { return ns(4.0 / (t < 4 ? t : 4)) / (i == 1 ? 10 : 1); }, never,
         {14, 7, 4, 2, 4}, 4},
        {"a fast third window is timed", 14, false, 20,
         [](unsigned t, int i) { return ns(4.0 / (t < 4 ? t : 4)) / (i == 2 ? 10 : 1); }, never,
         {14, 7, 14}, 14},
        {"the writer waits only in the untimed windows", 14, false, 20,
         [](unsigned t, int) { return ns(4.0 / (t < 4 ? t : 4)); }, [](int i) { return i < 2; },
         {14, 7, 4, 2, 4}, 4},
    };
    for (const Case& c : cases) {
        TeamSize size(c.threads, c.fixed);
        std::vector<unsigned> tried;
        for (int i = 0; i < c.windows; ++i) {
            const unsigned threads = size.active();
            if (tried.empty() || tried.back() != threads)
                tried.push_back(threads);
            size.measured(window, c.cost(threads, i), c.writer_bound(i));
        }
        EXPECT_EQ(tried, c.tried) << c.what;
        EXPECT_EQ(size.active(), c.kept) << c.what;
    }
}

}  // namespace
