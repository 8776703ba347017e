// How many threads of the team convert a window: as many as deliver, found
// by timing the first full windows on the machine at hand rather than by a
// number tuned on one. All of them convert the first four, of which the
// first two are not timed (they also fault in the run's fresh buffers); then
// half as many convert the next two, and for as long as half as many convert
// a byte in no more time (within 3 %), the smaller team is kept and halved
// again. Where the writer is what the caller waits for, the threads already
// convert more than it takes: a smaller team could only make it wait for
// them, so the larger team is kept and the search ends. Where
// the cores are busy with other work, or memory cannot feed them all, fewer
// threads convert as fast, with less waiting on the slowest of them.
#pragma once

#include <cstddef>
#include <cstdint>

class TeamSize {
public:
    // threads: the team, the caller included. With fixed, all of them always.
    TeamSize(unsigned threads, bool fixed);

    unsigned active() const { return trying_; }

    // A round of active() threads converted bytes in ns; writer_bound: the
    // caller waited for the writer to take the text.
    void measured(std::size_t bytes, std::uint64_t ns, bool writer_bound);

private:
    static constexpr unsigned rounds = 2;  // timed for each size; the faster counts
    static constexpr unsigned warm_up = 2;  // windows not timed at first

    unsigned best_;
    std::uint64_t best_cost_ = 0;  // ns a MiB with best_ threads
    unsigned trying_;
    std::uint64_t cost_ = 0;
    unsigned timed_ = 0;
    unsigned seen_ = 0;  // windows measured, up to warm_up
    bool settled_;
};
