// The sizes the conversion works in. The program reads its input in windows
// of tens of KiB, and starts threads only for large images. The test build
// of the program (GRAYCONV_TINY_WINDOWS) reads windows of a few dozen bytes
// and always converts them on four threads, so that small test files reach
// every window edge and every path between the threads.
#pragma once

// Objects that one build shares between both sizes of window are compiled
// with GRAYCONV_ANY_WINDOWS (CMakeLists.txt), and must not read them.
#ifdef GRAYCONV_ANY_WINDOWS
#error "this file reads the window sizes: list it with grayconv's window sources"
#endif

#include <cstddef>
#include <cstdint>

namespace settings {

#ifdef GRAYCONV_TINY_WINDOWS
constexpr std::size_t first_window = 64;
constexpr std::size_t window = 64;
constexpr std::uint64_t parallel_min = 0;
constexpr unsigned forced_threads = 4;  // the caller and three helpers; 0: one a core
constexpr unsigned pipe_windows = 4;
#else
// The window the header is read in, before the image's needs are known: a
// small image fits in it whole. Where the windows are converted in turn, as
// on one core, the later ones are as large: small enough to stay in the
// cache between the read and the conversion.
constexpr std::size_t first_window = std::size_t{128} << 10;
// A window of the stream, where windows are converted on several threads:
// a read, a count and a conversion each, and a piece of the output.
constexpr std::size_t window = std::size_t{64} << 10;
// Pixels of fewer bytes are converted faster on one thread than several
// can be started.
constexpr std::uint64_t parallel_min = std::uint64_t{1} << 20;
constexpr unsigned forced_threads = 0;
// The windows a pipe is read ahead into, at most. What follows an image on
// its pipe that a run may take is these and one more, which the reader may
// have begun to fill as the image became whole: 1 MiB.
constexpr unsigned pipe_windows = 15;
#endif

static_assert(first_window >= window, "the first window becomes one of the stream's");

// The windows in flight for each thread of the stream, and in all at most,
// whatever the cores: memory stays flat.
constexpr unsigned windows_per_thread = 2;
constexpr unsigned most_windows = 48;
constexpr unsigned max_threads = 64;

// Whether a run frees what it used before it ends. Only where a tool looks
// for leaks (the sanitizer builds) or runs the program many times in one
// process (fuzzing, GRAYCONV_TEARDOWN): elsewhere the end of the process
// frees it all at once, without waking each thread to join it or unmapping
// buffers while other threads still run.
#if defined(GRAYCONV_TEARDOWN) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool teardown = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool teardown = true;
#else
constexpr bool teardown = false;
#endif
#else
constexpr bool teardown = false;
#endif

// How long a thread of the stream that has a core of its own watches for
// work before it sleeps (nanoseconds): longer than the output takes to write
// a few windows, short beside a run. Waking a thread that sleeps costs the
// thread that wakes it, here up to its core for a while.
constexpr std::uint64_t spin_ns = 500000;

// A pipe that brought nothing for twice as long as its last piece took, and
// for pipe_pause at least, has paused: its reader hands over the window it
// fills instead of waiting for the window to fill (nanoseconds). Short
// beside a run, long beside the gaps of a writer that keeps up; and never
// longer than pipe_pause_most, so that an image whose writer stays open
// ends well within a second of its last byte.
constexpr std::uint64_t pipe_pause = 1000000;
constexpr std::uint64_t pipe_pause_most = 20000000;

}  // namespace settings
