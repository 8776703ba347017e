// The sizes the conversion works in. The product reads its input in windows of
// a few MiB and starts worker threads only for large images. The test variant
// of the program (built with GRAYCONV_TINY_WINDOWS) reads windows of a few
// dozen bytes, cuts them into chunks of a few bytes and always starts its
// workers, so that small test files reach every window and chunk edge and
// every path between the threads.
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
constexpr std::size_t window = 64;     // most bytes read per window
constexpr std::size_t window_large = 64;
constexpr std::uint64_t large_image = 0;
constexpr std::size_t first_window = 64;
constexpr std::size_t window_one_core = 64;
constexpr std::size_t chunk_min = 4;   // shortest chunk a window is cut into
constexpr std::size_t parallel_min = 0;
constexpr unsigned forced_threads = 4;  // the caller and three helpers; 0: one a core
#else
// On several cores: 1.5 MiB convert about as fast as larger windows and
// keep the memory of a run low (two windows and two texts).
constexpr std::size_t window = std::size_t{3} << 19;
// An image whose pixels take at least large_image bytes is read in windows
// of window_large: each window costs a round of the team and a hand-over
// to the writer, and an image of a GB has hundreds of them. The memory
// stays bounded: about 12 MiB at the most, against 6 MiB for smaller images.
constexpr std::size_t window_large = std::size_t{3} << 20;
constexpr std::uint64_t large_image = std::uint64_t{256} << 20;
// The window the header is read in, before the image's needs are known:
// a small image fits in it whole.
constexpr std::size_t first_window = std::size_t{128} << 10;
// On one core a smaller window keeps what was read in the cache while it
// is converted.
constexpr std::size_t window_one_core = std::size_t{128} << 10;
constexpr std::size_t chunk_min = std::size_t{64} << 10;
// Below this many bytes in a window, one thread converts faster than several
// can be started.
constexpr std::size_t parallel_min = std::size_t{1} << 20;
constexpr unsigned forced_threads = 0;
#endif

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

// A pipe that brought nothing for this long has paused: its reader hands
// over what it has instead of waiting for the window to fill (nanoseconds).
// Short beside a run, long beside the gaps of a writer that keeps up.
constexpr std::uint64_t pipe_pause = 1000000;

// How long a thread of a team with cores of its own watches for the next
// round before it sleeps (nanoseconds): longer than the caller takes between
// two rounds, short beside a window.
constexpr std::uint64_t spin_ns = 100000;

static_assert(window_large >= window, "a large image's windows are the largest");

constexpr unsigned chunks_per_thread = 4;  // spreads uneven chunks over the threads
constexpr unsigned max_threads = 64;
constexpr unsigned max_chunks = max_threads * chunks_per_thread;

}  // namespace settings
