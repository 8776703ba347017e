// A large image on several threads: the stream of windows of stream.hpp,
// each read, counted, placed, converted and written by whichever thread is
// free as soon as what it needs is there. All that the threads share is
// under one lock; a window's buffers belong to the thread that has taken it
// to read, count or convert it, and the output and the join belong to the
// thread that writes.
#pragma once

#include <pthread.h>
#include <sys/uio.h>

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
    ParallelStream(const Input& in, const Header& h, OutputFile& out, std::uint64_t total)
        : in_(in), out_(out), width_(h.width), total_(total), join_(h.width, total_)
    {
    }
    ~ParallelStream();
    ParallelStream(const ParallelStream&) = delete;
    ParallelStream& operator=(const ParallelStream&) = delete;

    // Makes the windows, the first of them first, and starts the threads,
    // threads in all with the caller, and for a pipe its reader; a regular
    // file's second window starts at offset. False, with first as it was,
    // where fewer than two windows or no pipe reader can be had: the image
    // is then converted in turn.
    bool start(Window& first, std::uint64_t offset, unsigned threads);

    // The caller's part of the work, until the outcome is known.
    Outcome run();

private:
    enum class Stage : unsigned char {
        free,        // its buffers wait for a window
        taken,       // a thread reads or counts it
        read,        // its bytes are there, to be counted
        counted,     // it may be placed once the window before is
        placed,      // its chunk may be converted
        converting,
        converted,   // its text may be written once the window before is
        past_end,    // after the window where the data ended: never converted
    };

    struct Slot {
        Window window;
        Buffer text;
        Chunk chunk{};
        numbers::Count count{};
        std::uint64_t offset = 0;  // of a regular file's window
        Stage stage = Stage::free;
    };

    Slot& slot(std::uint64_t seq) { return slots_[seq % count_]; }

    static void* helper(void* self);
    static void* pipe_thread(void* self);
    void work(Locked& locked);
    void read_pipe(Locked& locked);

    bool may_write();
    Slot* placed_window();
    Slot* read_window();
    Slot* claim();
    void write(Locked& locked);
    void convert(Locked& locked, Slot& s);
    void count(Locked& locked, Slot& s);
    void read(Locked& locked, Slot& s);
    void place();
    void wake(std::uint64_t tasks);
    void finish(Outcome got);

    const Input& in_;
    OutputFile& out_;
    std::uint32_t width_;
    std::uint64_t total_;
    Slot slots_[settings::most_windows];
    unsigned count_ = 0;
    unsigned pipe_windows_ = 0;  // read ahead from a pipe at most; 0 for a regular file
    pthread_t helpers_[settings::max_threads] = {};
    unsigned helper_count_ = 0;
    pthread_t pipe_thread_{};
    bool pipe_started_ = false;
    PipeReader pipe_;

    Mutex mutex_;
    Condition work_;       // a thread waits for a task
    Condition free_slot_;  // the pipe's reader waits for a window to fill
    // Under mutex_.
    unsigned idle_ = 0;
    std::uint64_t claimed_ = 0;  // the windows taken to be read so far, in order
    std::uint64_t next_offset_ = 0;
    bool reads_ended_ = false;   // a read came up short: no more are taken
    std::uint64_t placed_ = 0;   // the next window to place
    Frontier frontier_;          // where the image stands at its start
    // The window after which no more are converted: the data ended in it, or
    // the digits it carries on are a sample too large already; and what the
    // run ends in there unless the image is whole.
    bool data_ended_ = false;
    std::uint64_t last_ = 0;
    Outcome end_ = Outcome::ok;
    std::uint64_t written_ = 0;  // the next window to write
    bool writing_ = false;
    bool done_ = false;
    Outcome result_ = Outcome::ok;
    // The thread that writes has these.
    OrderedJoin join_;
    iovec pieces_[settings::most_windows] = {};
};

