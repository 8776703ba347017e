// Drives one of the programs in-process for libFuzzer: the fuzzer's bytes
// become the input file, standard input names that file, standard output goes
// to /dev/null, and the program's own main runs unchanged (renamed by the
// build so that the fuzzer's main can call it). After each run the folder must
// hold the input, the name file and at most "output.ppm", and no file may be
// left open: a stray file, a leaked stream or an exit status other than 0 and
// 1 stops the fuzzer.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    enter_scratch_folder();
    std::FILE* input = std::fopen("input", "wb");
    check(input != nullptr && std::fwrite(data, 1, size, input) == size &&
              std::fclose(input) == 0,
          "cannot write the input file");
    check(std::freopen("name", "r", stdin) != nullptr, "cannot reopen stdin");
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

    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string file = entry.path().filename().string();
        check(file == "input" || file == "name" || file == "output.ppm",
              "a stray file was left behind");
    }
    return 0;
}
