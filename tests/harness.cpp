#include "harness.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace harness {

namespace {

// Every folder of this test process lives under one root, removed at exit.
struct Root {
    std::string path;
    std::atomic<int> next{0};
    Root()
    {
        std::string pattern = (fs::temp_directory_path() / "p3tests-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~Root()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

Root& root()
{
    static Root r;
    return r;
}

// Seconds a run may take before it is taken for a hang and killed.
constexpr unsigned run_limit = 60;

// Runs argv[0] with the arguments after it.
int spawn(const std::vector<std::string>& argv, const std::string& folder,
          const std::string& in, const std::string& out, const std::string& err,
          bool close_stdin)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        if (close_stdin) {
            close(0);
        } else {
            int fd = open(in.c_str(), O_RDONLY);
            if (fd < 0 || dup2(fd, 0) < 0)
                _exit(126);
            close(fd);
        }
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        close(o);
        close(e);
        alarm(run_limit);  // survives exec: a hung program is killed
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

std::string scratch_folder()
{
    Root& r = root();
    std::string folder = r.path + "/" + std::to_string(r.next++);
    fs::create_directory(folder);
    return folder;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

Files read_folder(const std::string& folder)
{
    Files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory())
            files[name + "/"] = "";
        else
            files[name] = read_file(entry.path().string());
    }
    return files;
}

namespace {

Result run_argv(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                const Files& files, const Options& options)
{
    // The streams live beside the working folder, so they never show up in it.
    const std::string base = scratch_folder();
    const std::string folder = options.folder.empty() ? base + "/work" : options.folder;
    if (options.folder.empty())
        fs::create_directory(folder);
    for (const auto& [name, bytes] : files)
        write_file(folder + "/" + name, bytes);
    write_file(base + "/stdin", stdin_bytes);
    const std::string out = options.stdout_path.value_or(base + "/stdout");

    Result result;
    result.status = spawn(argv, folder, base + "/stdin", out, base + "/stderr",
                          options.close_stdin);
    if (!options.stdout_path)
        result.out = read_file(out);
    result.err = read_file(base + "/stderr");
    result.files = read_folder(folder);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return result;
}

}  // namespace

Result run(const std::string& program, const std::string& stdin_bytes,
           const Files& files, const Options& options)
{
    return run_argv({program}, stdin_bytes, files, options);
}

Result shell(const std::string& command, const std::string& stdin_bytes,
             const Files& files, const Options& options)
{
    return run_argv({"/bin/sh", "-c", command}, stdin_bytes, files, options);
}

std::string quoted(const std::string& word)
{
    std::string s = "'";
    for (char c : word)
        s += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return s + "'";
}

std::string escaped(const std::string& bytes)
{
    std::string s;
    for (char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            s += "\\n\n";
        } else if (c == '\\') {
            s += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

}  // namespace harness
