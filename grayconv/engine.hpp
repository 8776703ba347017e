// Converting the pixels: chunks, threads and their order, a window at a time.
//
// How a conversion flows:
//   1. The window reader (window_reader.hpp) brings the input a window at a
//      time. A window ends before the number it cuts in two; that number's
//      digits are carried over to the start of the next window. On a large
//      image the threads read the next window of a regular file in parts
//      (pread) among the chunks of this one in step 4; a large image through
//      a pipe is read ahead by a thread of its own (pipe_reader.hpp).
//   2. A window is cut into chunks, a few per thread (chunk_plan.hpp). Each
//      chunk but the last counts the numbers that start in it, once for each
//      state it may begin in, inside a comment or not (numbers.hpp): a
//      window read in parts has those parts as its chunks, counted by the
//      threads that read them as they read them; any other is counted in
//      parallel in a round of its own.
//   3. In order, a running sum gives each chunk its state and the image index
//      of its first sample: its place in a pixel and in a row.
//   4. In parallel, each chunk reads its samples and writes the text of the
//      pixels it holds whole (chunk.hpp, level.hpp).
//   5. In order, the engine takes the first error and joins the pixels that
//      chunks share (ordered_join.hpp), and hands the window's text to the
//      output file (text_writer.hpp), on a thread of its own while the next
//      window is read and converted. It stops at the first failure and once
//      the last sample is read: nothing after it is examined.
// With one thread, as for any small image, a window is one chunk and steps 2
// and 3 fall away. The team has a thread for each core, less those the
// writer and a pipe's reader keep busy (but two at least), and the first
// full windows are timed to keep only as many as deliver (team_size.hpp). Windows, texts and threads
// take only the memory the image needs; where less can be had, a run goes on
// with smaller windows or fewer threads.
#pragma once

#include "header.hpp"
#include "input.hpp"
#include "outcome.hpp"
#include "output_file.hpp"

// Writes the graymap's header and the level of every pixel that follows the
// header in the input. When it returns, no thread of it writes to out any
// more; its threads and memory are freed only with settings::teardown, as
// the process ends right after.
Outcome convert_pixels(Input& in, const Header& header, OutputFile& out);
