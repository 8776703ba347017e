// A large image on several threads: the stream of windows of stream.hpp,
// each read, counted, placed, converted and written by whichever thread is
// free as soon as what it needs is there. No thread takes a lock to find
// its next task, so one that the system stops for a while holds up no
// other: a window is taken for each step by an atomic count, and placing
// and writing, which go in file order, are each done by one thread at a
// time, whichever finds them due. A window's buffers belong to the thread
// that has taken it for a step; the frontier to the one that places, and
// the output and the join to the one that writes. Threads out of work sleep
// until there is some.
#pragma once

#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

#include "buffer.hpp"
#include "chunk.hpp"
#include "header.hpp"
#include "input.hpp"
#include "numbers.hpp"
#include "ordered_join.hpp"
#include "outcome.hpp"
#include "output_file.hpp"
#include "pipe_reader.hpp"
#include "settings.hpp"
#include "threads.hpp"
#include "window.hpp"

class ParallelStream {
public:
    // For the input in, on threads threads in all, the caller's among them;
    // with spin, where each has a core of its own, a thread out of work
    // watches for more for a moment before it sleeps.
    ParallelStream(const Input& in, unsigned threads, bool spin)
        : in_(in), threads_(threads), spin_(spin)
    {
    }
    ~ParallelStream();
    ParallelStream(const ParallelStream&) = delete;
    ParallelStream& operator=(const ParallelStream&) = delete;

    // Makes the windows and starts the helpers: the caller starts one, which
    // starts the others, so that the caller goes on at once; starting a
    // thread can take a tenth of a millisecond. They sleep until the stream
    // begins, if it does. False where fewer than two windows or no helper
    // can be had.
    bool prepare();

    // Begins the stream of the pixels of header's image, whose first window
    // is first and whose second a regular file has at offset, into out, and
    // starts a pipe's reader. False, with first as it was, where no pipe
    // reader can be had: the image is then converted in turn.
    bool begin(Window& first, std::uint64_t offset, const Header& header, OutputFile& out);

    // The caller's part of the work, once begun, until the outcome is known.
    Outcome run();

private:
    enum class Stage : unsigned char {
        free,      // its buffers wait for a window, or a thread reads one into them
        read,      // its bytes are there, to be counted
        counted,   // it may be placed once the window before is
        placed,    // its chunk may be converted
        converted, // its text may be written once the window before is
        past_end,  // after the window where the data ended: never converted
    };

    struct Slot {
        Window window;
        Buffer text;
        Chunk chunk{};
        numbers::Count count{};
        bool last = false;          // no window after it is converted
        Outcome end = Outcome::ok;  // what the run ends in there, unless the image is whole
        std::atomic<Stage> stage{Stage::free};
    };

    Slot& slot(std::uint64_t seq) { return slots_[seq % count_]; }

    static void* spawner(void* self);
    static void* helper(void* self);
    static void* pipe_thread(void* self);
    void work();
    void read_pipe();

    // Each does one task of its kind where there is one: false if none.
    bool take_write();
    bool take_convert();
    bool take_count();
    bool take_read();

    void try_place();
    void place();
    bool more_work();
    bool ready_to_write();
    void write_ready();
    void finish(Outcome got);

    const Input& in_;
    unsigned threads_;
    bool spin_ = false;  // each thread has a core of its own
    OutputFile* out_ = nullptr;
    std::uint32_t width_ = 0;
    std::uint64_t total_ = 0;
    Buffer arena_;  // the windows' and texts' memory
    Slot slots_[settings::most_windows];
    unsigned count_ = 0;
    unsigned pipe_windows_ = 0;  // read ahead from a pipe at most; 0 for a regular file
    std::uint64_t second_offset_ = 0;  // of a regular file: where window 1 starts
    Stacks stacks_;
    pthread_t spawner_{};
    bool spawned_ = false;
    pthread_t helpers_[settings::max_threads] = {};
    std::atomic<unsigned> helper_count_{0};  // started by the spawner
    pthread_t pipe_thread_{};
    std::atomic<bool> pipe_started_{false};
    PipeReader pipe_;

    // The windows go through their stages in order of these counts, each
    // the number of windows that have passed a stage, or been taken to.
    std::atomic<std::uint64_t> claimed_{0};     // taken to be read
    std::atomic<std::uint64_t> filled_{0};      // read but for counting, in order (a pipe's)
    std::atomic<std::uint64_t> counting_{0};    // of those, taken to be counted
    std::atomic<std::uint64_t> placed_{0};
    std::atomic<std::uint64_t> converting_{0};  // of those, taken to be converted
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> reads_ended_{false};  // a read came up short: no more are taken
    std::atomic<bool> data_ended_{false};   // a window placed is the last
    std::atomic<bool> placing_{false};      // a thread places windows
    std::atomic<bool> writing_{false};      // a thread has the output
    std::atomic<bool> begun_{false};
    std::atomic<bool> done_{false};
    Outcome result_ = Outcome::ok;          // set before done_
    EventCount events_;                     // threads out of work sleep on it
    EventCount room_;                       // and a pipe's reader out of windows
    // The thread that places has this.
    Frontier frontier_;  // where the image stands at the next window's start
    // The thread that writes has these.
    OrderedJoin join_{0, 0};
    iovec pieces_[settings::most_windows] = {};
};
