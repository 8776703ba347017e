// grayconv where a count or a file offset held in 32 bits would go wrong: an
// input file of more than 4 GiB, and headers whose count of pixels or of
// samples passes 2^32. They say most on a 32-bit target (armhf), whose
// size_t is 32 bits and whose off_t is as wide as the build asks.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace {

using harness::escaped;

// The build asks for 64-bit file offsets where they are not the default
// (cmake/file_offsets.cmake); the test's own file needs them as well.
static_assert(sizeof(off_t) >= 8, "a 64-bit off_t");

constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;

// Sanitizers slow each byte's reading several times over (the asan build is
// a debug build too): there the program takes about a minute to read 4 GiB,
// the harness's limit for a run.
using harness::sanitized;

// A file that holds the given bytes at the given offsets, and holes that read
// as zero bytes everywhere else, so that it costs a few pages however long it
// is. It lives on a tmpfs where there is one, where a hole reads as fast as
// memory is copied (a disk's file system fills the page cache with zeros,
// several times slower), and outside the folder a run's files are read from.
class SparseFile {
public:
    explicit SparseFile(const std::vector<std::pair<std::uint64_t, std::string>>& pieces)
    {
        std::string pattern = "/dev/shm/grayconv-word-size-XXXXXX";
        folder_ = mkdtemp(pattern.data()) != nullptr ? pattern : harness::scratch_folder();
        path_ = folder_ + "/in.ppm";
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            return;
        bool written = true;
        for (const auto& [offset, bytes] : pieces)
            written = written && pwrite(fd, bytes.data(), bytes.size(),
                                        static_cast<off_t>(offset)) ==
                                     static_cast<ssize_t>(bytes.size());
        ok_ = close(fd) == 0 && written;
    }
    ~SparseFile()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
    bool ok_ = false;
};

// While one exists, this process and the programs it starts run on one
// processor: the first of those it may use. Under an emulator, the program's
// threads cost several times the processor time of its single thread
// (qemu-arm: 80 s for 4 GiB on two processors, 15 s on one).
class OnOneProcessor {
public:
    OnOneProcessor()
    {
        if (sched_getaffinity(0, sizeof old_, &old_) != 0)
            return;
        for (std::size_t cpu = 0; cpu < std::size_t{CPU_SETSIZE}; ++cpu) {
            if (CPU_ISSET(cpu, &old_)) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
                return;
            }
        }
    }
    ~OnOneProcessor()
    {
        if (pinned_)
            sched_setaffinity(0, sizeof old_, &old_);
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

private:
    cpu_set_t old_{};
    bool pinned_ = false;
};

// The image of one pixel, 10 20 30, whose samples lie past 4 GiB: after the
// header, a comment whose body is a hole (a comment may hold zero bytes) up
// to a sample that starts one byte before 4 GiB and ends after it, then a
// second comment whose hole runs 8 MiB further, so that later windows start
// and are read past 4 GiB, and the last sample. Natively on every processor
// the test may use (1.5 s), under an emulator on one.
TEST(WordSize, FileLargerThan4GiB)
{
    if (harness::tiny())
        GTEST_SKIP() << "the test variant would read 4 GiB in windows of 64 bytes";
    if (sanitized)
        GTEST_SKIP() << "a sanitizer's build takes about a minute to read 4 GiB";
    const std::uint64_t past = four_gib + (std::uint64_t{8} << 20);
    const SparseFile file({{0, "P3 1 1 255\n#"},
                           {four_gib - 5, "\n10 20 #"},
                           {past, "\n30\n"}});
    ASSERT_TRUE(file.ok()) << "cannot make a sparse file of 4 GiB in " << file.path();
    std::optional<OnOneProcessor> one;
    if (harness::emulated())
        one.emplace();
    const harness::Result r = harness::run(GRAYCONV, file.path() + "\n");
    EXPECT_EQ(r.out, "input file name: output file generated: output.ppm");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, (harness::Files{{"output.ppm", "P2\n1 1\n255\n18 "}}));
}

struct CountCase {
    const char* name;
    std::string image;
};

class Counts : public testing::TestWithParam<CountCase> {};

std::string count_case_name(const testing::TestParamInfo<CountCase>& info)
{
    return info.param.name;
}

// Headers of more pixels or samples than a 32-bit count holds, each followed
// by one pixel. Cut to 32 bits, each count would be one the file holds (no
// pixel, the one pixel, two samples); whole, it is that of a file that ends
// long before its last pixel.
const CountCase count_cases[] = {
    {"pixels_2_to_the_32", "P3 65536 65536 255\n1 2 3\n"},
    {"pixels_2_to_the_32_and_one", "P3 641 6700417 255\n1 2 3\n"},
    {"samples_2_to_the_32_and_two", "P3 1431655766 1 255\n1 2 3\n"},
    {"largest_header", "P3 4294967295 4294967295 4294967295\n1 2 3\n"},
};

TEST_P(Counts, ShortFileRefused)
{
    const CountCase& c = GetParam();
    const harness::Files files{{"in.ppm", c.image}, {"output.ppm", "earlier"}};
    const harness::Result r = harness::run(GRAYCONV, "in.ppm\n", files);
    EXPECT_EQ(escaped(r.out), escaped("input file name: Invalid P3 image data!"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files, files) << "the earlier output.ppm was not kept";
}

INSTANTIATE_TEST_SUITE_P(Cases, Counts, testing::ValuesIn(count_cases), count_case_name);

}  // namespace
