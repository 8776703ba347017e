// Converting the pixels, a window of the input at a time.
//
// How a conversion flows:
//   1. The first window holds the header (window_reader.hpp); the pixels
//      start right after it. Each window ends before its last run of
//      digits, which is carried over to the start of the next (window.hpp).
//   2. A small image, or any on one core, is converted a window at a time
//      on this thread: the window's chunk is converted (chunk.hpp,
//      kernels/), joined to the one before (ordered_join.hpp) and written,
//      and the image stands after it where its chunk says.
//   3. A large image on several cores is a stream of windows, a few for
//      each thread in flight, each of which goes through these steps as soon
//      as what it needs is there, on whichever thread is free:
//        - read: a regular file's window at an offset of its own (pread),
//          by the thread that then counts it; a pipe's in order, by a thread
//          of its own (pipe_reader.hpp);
//        - counted: the numbers that start in it, once for each state it may
//          begin in, inside a comment or not;
//        - placed, in file order: from the window before, where it stands in
//          the image, its state and the index of its first sample, and the
//          digits carried into it;
//        - converted;
//        - written, in file order, by the one thread that has the output at
//          the time: joined to the window before and handed to the output
//          file, with the texts of the windows after it that are ready too.
//      No thread waits for another's window but where a window waits for
//      its place and the output for its turn, so a thread slowed down delays
//      only its own window.
// The conversion stops at the first failure in file order, and once the
// last sample is written: nothing after it is examined. Windows, texts and
// threads take only the memory the image needs; where less can be had, a run
// goes on with fewer windows or threads, or a window at a time.
#pragma once

#include "header.hpp"
#include "input.hpp"
#include "outcome.hpp"
#include "output_file.hpp"
#include "window_reader.hpp"

class ParallelStream;

// The threads a large image is converted on, started as soon as the input
// is open where it may need them (a regular file of a MiB or more, or a
// pipe, with more cores than one): starting a thread can take a tenth of a
// millisecond, so they start on a thread of their own while the header is
// read and the output file made, and sleep until they are given work. They
// are stopped and joined as the crew goes only with settings::teardown; the
// end of the process, which comes right after, ends them otherwise.
class Crew {
public:
    explicit Crew(const Input& in);
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;

private:
    friend Outcome convert_pixels(WindowReader&, const Header&, OutputFile&, Crew&);
    ParallelStream* stream_ = nullptr;
};

// Writes the graymap's header and the level of every pixel that follows the
// header in the input, on the crew's threads where the image is large. When
// it returns, no thread writes to out any more.
Outcome convert_pixels(WindowReader& in, const Header& header, OutputFile& out, Crew& crew);
