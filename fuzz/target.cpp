// What each fuzz driver adds to its own code, without libFuzzer
// (GRAYCONV_FUZZ): a main that runs the driver once on each file it is
// given, or on each file of a folder, in name order, as libFuzzer does with
// -runs=0, so that the seeds are replayed by every build, with any compiler
// and on every processor.
//   DRIVER [-option...] FILE_OR_FOLDER...
// Options (libFuzzer's, for the same command line) are ignored.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#ifndef GRAYCONV_FUZZ

namespace {

bool read_whole(const std::filesystem::path& path, std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Every input is read before the first run: the driver runs the program
    // in a scratch folder of its own, where relative names mean nothing.
    std::vector<std::filesystem::path> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.empty() || arg[0] == '-')
            continue;
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg, error))
                if (entry.is_regular_file(error))
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            paths.insert(paths.end(), files.begin(), files.end());
        } else {
            paths.emplace_back(arg);
        }
        if (error) {
            std::fprintf(stderr, "cannot read %s: %s\n", arg.c_str(), error.message().c_str());
            return 2;
        }
    }
    std::vector<std::string> inputs(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (!read_whole(paths[i], inputs[i])) {
            std::fprintf(stderr, "cannot read %s\n", paths[i].c_str());
            return 2;
        }
    if (inputs.empty()) {
        std::fprintf(stderr, "no input to replay\n");
        return 2;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::fprintf(stderr, "replaying %s\n", paths[i].c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(inputs[i].data()),
                               inputs[i].size());
    }
    std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
    return 0;
}

#endif
