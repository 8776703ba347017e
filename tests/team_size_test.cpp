// How many threads convert: the team's size follows the timings it is
// given. Fewer threads are kept while they convert a byte in no more time
// (within 3 %), and the first size that is slower ends the search.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "team_size.hpp"

namespace {

constexpr std::size_t window = std::size_t{3} << 19;

// Feeds each window the time that threads would take, two windows a size,
// and returns the sizes tried in turn.
template <class Cost>
std::vector<unsigned> sizes_tried(TeamSize& size, Cost cost, int windows)
{
    std::vector<unsigned> tried;
    for (int i = 0; i < windows; ++i) {
        const unsigned threads = size.active();
        if (tried.empty() || tried.back() != threads)
            tried.push_back(threads);
        size.measured(window, cost(threads), false);
    }
    return tried;
}

TEST(TeamSize, HalvesWhileNoSlower)
{
    // Memory feeds four threads' worth: beyond that, no faster.
    TeamSize size(14, false);
    const auto cost = [](unsigned threads) {
        return std::uint64_t{1000000} * 4 / (threads < 4 ? threads : 4);
    };
    EXPECT_EQ(sizes_tried(size, cost, 20), (std::vector<unsigned>{14, 7, 4, 2, 4}));
    EXPECT_EQ(size.active(), 4u);
}

TEST(TeamSize, KeepsAllWhenEveryThreadDelivers)
{
    TeamSize size(14, false);
    const auto cost = [](unsigned threads) { return std::uint64_t{14000000} / threads; };
    EXPECT_EQ(sizes_tried(size, cost, 20), (std::vector<unsigned>{14, 7, 14}));
    EXPECT_EQ(size.active(), 14u);
}

TEST(TeamSize, AFewPercentSlowerIsStillKept)
{
    // Half as many threads, 2 % slower: the smaller team does as well.
    TeamSize size(8, false);
    const auto cost = [](unsigned threads) {
        return threads == 8 ? std::uint64_t{1000000}
                            : threads == 4 ? std::uint64_t{1020000} : std::uint64_t{1500000};
    };
    EXPECT_EQ(sizes_tried(size, cost, 12), (std::vector<unsigned>{8, 4, 2, 4}));
}

TEST(TeamSize, FixedOrSmallTeamsStayAsTheyAre)
{
    const auto cost = [](unsigned) { return std::uint64_t{1000000}; };
    TeamSize fixed(14, true);
    EXPECT_EQ(sizes_tried(fixed, cost, 10), (std::vector<unsigned>{14}));
    TeamSize small(3, false);
    EXPECT_EQ(sizes_tried(small, cost, 10), (std::vector<unsigned>{3}));
}

TEST(TeamSize, OneFastWindowOfTwoCounts)
{
    // Each size is timed twice and its faster window counts, so one window
    // slowed by another process does not decide.
    TeamSize size(8, false);
    int call = 0;
    const auto cost = [&call](unsigned threads) {
        ++call;
        const std::uint64_t base = std::uint64_t{8000000} / threads;
        return call % 2 == 0 ? base * 3 : base;  // every second window disturbed
    };
    EXPECT_EQ(sizes_tried(size, cost, 8), (std::vector<unsigned>{8, 4, 8}));
}

TEST(TeamSize, WhereTheWriterIsTheLimitAllAreKept)
{
    // Half as many threads would seem as fast while the caller waits for the
    // writer; the search ends at once instead, with the whole team.
    TeamSize size(14, false);
    std::vector<unsigned> tried;
    for (int i = 0; i < 20; ++i) {
        tried.push_back(size.active());
        size.measured(window, 1000000, i >= 2);
    }
    EXPECT_EQ(tried, std::vector<unsigned>(20, 14u));
}

TEST(TeamSize, TheFirstWindowsAreNotTimed)
{
    // The first windows also fault in the run's buffers and come out slow:
    // that must not make the whole team look no faster than half of it.
    TeamSize size(14, false);
    int call = 0;
    const auto cost = [&call](unsigned threads) {
        const std::uint64_t base = std::uint64_t{14000000} / threads;
        return ++call <= 2 ? base * 10 : base;
    };
    EXPECT_EQ(sizes_tried(size, cost, 20), (std::vector<unsigned>{14, 7, 14}));
    EXPECT_EQ(size.active(), 14u);
}

}  // namespace
