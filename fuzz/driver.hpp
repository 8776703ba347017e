// Drives one of the programs in-process for libFuzzer: the fuzzer's bytes
// become the input file, standard input names that file, standard output goes
// to /dev/null, and the program's own main runs unchanged (renamed by the
// build so that the fuzzer's main can call it). After each run the folder must
// hold the input, the name file and at most "output.ppm", and no file may be
// left open: a stray file, a leaked stream or an exit status other than 0 and
// 1 stops the fuzzer. grayconv then reads the same bytes once more through a
// pipe (the writer closed once they are in it), which must end as the file
// did: the same status and the same output.ppm. A grayconv driver runs each
// input once with every kernel the processor runs (kernels/table.hpp), and
// all must end as the first did.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifdef GRAYCONV_KERNEL_SWITCH
#include "kernels/table.hpp"
#endif

int program_main();

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz driver: %s\n", what);
        std::abort();
    }
}

// The lowest free file descriptor: it rises when a run leaves a file open.
int lowest_free_descriptor()
{
    int fd = open("/dev/null", O_RDONLY);
    check(fd >= 0, "cannot open /dev/null");
    close(fd);
    return fd;
}

void enter_scratch_folder()
{
    static bool entered = false;
    if (entered)
        return;
    char path[] = "/tmp/fuzz-run-XXXXXX";
    check(mkdtemp(path) != nullptr, "cannot make a scratch folder");
    static std::filesystem::path folder = path;
    std::filesystem::current_path(folder);
    // Removed when the driver ends normally; kept after a crash, with the
    // files of the run that crashed.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    });
    std::FILE* name = std::fopen("name", "w");
    check(name != nullptr && std::fputs("input\n", name) >= 0 &&
              std::fclose(name) == 0,
          "cannot write the name file");
    entered = true;
}

// Runs the program once with the name in the file name_file; its status.
int run_program(const char* name_file)
{
    check(std::freopen(name_file, "r", stdin) != nullptr, "cannot reopen stdin");
    check(std::freopen("/dev/null", "w", stdout) != nullptr,
          "cannot reopen stdout");
    const int free_before = lowest_free_descriptor();
    // A run that has replaced output.ppm holds its signals off to its end,
    // where a process would end; the next run starts with the mask a fresh
    // process has, and the fuzzer keeps its own signals (SIGALRM, SIGINT).
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    const int status = program_main();
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    check(status == 0 || status == 1, "exit status other than 0 or 1");
    check(lowest_free_descriptor() == free_before, "a file was left open");
    return status;
}

#ifdef GRAYCONV_KERNEL_SWITCH
std::vector<char> output_file()
{
    std::vector<char> bytes;
    if (std::FILE* f = std::fopen("output.ppm", "rb")) {
        char block[4096];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(f);
    }
    return bytes;
}
#endif

#ifdef GRAYCONV_TINY_WINDOWS
// The bytes again, through a pipe that holds them all (at most 64 KiB: the
// fuzzer's inputs are smaller), named by its /dev/fd entry.
void run_through_a_pipe(const std::uint8_t* data, std::size_t size, int file_status)
{
    if (size > 65536)  // would not fit in the pipe without a writer thread
        return;
    const std::vector<char> from_file = output_file();
    int ends[2];
    check(pipe(ends) == 0, "cannot make a pipe");
    std::size_t put = 0;
    while (put < size) {
        const ssize_t r = write(ends[1], data + put, size - put);
        check(r > 0, "cannot fill the pipe");
        put += static_cast<std::size_t>(r);
    }
    close(ends[1]);
    std::FILE* name = std::fopen("name-pipe", "w");
    check(name != nullptr && std::fprintf(name, "/dev/fd/%d\n", ends[0]) > 0 &&
              std::fclose(name) == 0,
          "cannot write the pipe's name file");
    const int status = run_program("name-pipe");
    close(ends[0]);
    check(status == file_status, "a pipe gave another status than the file");
    check(output_file() == from_file, "a pipe gave another output.ppm than the file");
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    enter_scratch_folder();
    std::FILE* input = std::fopen("input", "wb");
    check(input != nullptr && std::fwrite(data, 1, size, input) == size &&
              std::fclose(input) == 0,
          "cannot write the input file");
#ifdef GRAYCONV_KERNEL_SWITCH
    // Each run starts with no output.ppm, as the first did.
    int status = -1;
    std::vector<char> output;
    for (std::size_t row = kernel::count; row-- > 0;) {
        if (!kernel::table[row].runs())
            continue;
        std::remove("output.ppm");
        kernel::use(row);
        const int got = run_program("name");
        if (status < 0) {
            status = got;
            output = output_file();
            continue;
        }
        check(got == status, "two kernels ended with another status");
        check(output_file() == output, "two kernels gave another output.ppm");
    }
#else
    const int status = run_program("name");
#endif
#ifdef GRAYCONV_TINY_WINDOWS
    run_through_a_pipe(data, size, status);
#else
    (void)status;
#endif

    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string file = entry.path().filename().string();
        check(file == "input" || file == "name" || file == "name-pipe" ||
                  file == "output.ppm",
              "a stray file was left behind");
    }
    return 0;
}
