#include "harness.hpp"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// A pseudo-terminal in raw mode: what is written to its slave side reaches
// the master side unchanged (no \n turned into \r\n).
struct Terminal {
    int master = -1;
    int slave = -1;

    Terminal()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
        termios mode{};
        bool ready = tcgetattr(slave, &mode) == 0;
        if (ready) {
            cfmakeraw(&mode);
            ready = tcsetattr(slave, TCSANOW, &mode) == 0 &&
                    fcntl(master, F_SETFD, FD_CLOEXEC) == 0 &&
                    fcntl(slave, F_SETFD, FD_CLOEXEC) == 0;
        }
        if (!ready) {
            close_all();
            throw std::runtime_error("cannot set up a pseudo-terminal");
        }
    }
    ~Terminal() { close_all(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void close_all()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
        master = slave = -1;
    }

    // Everything written to the slave side until its last holder closes it,
    // when reading the master side fails.
    std::string drain()
    {
        close(slave);
        slave = -1;
        std::string bytes;
        char buf[4096];
        for (;;) {
            const ssize_t got = read(master, buf, sizeof buf);
            if (got > 0)
                bytes.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR)
                return bytes;
        }
    }
};

// Runs argv[0] with the arguments after it. With a terminal, standard output
// is that terminal and what it received is left in printed.
int spawn(const std::vector<std::string>& argv, const std::string& folder,
          const std::string& in, const std::string& out, const std::string& err,
          bool close_stdin, Terminal* terminal, std::string& printed)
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
        int o = terminal != nullptr ? dup(terminal->slave)
                                    : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(126);
        close(o);
        close(e);
        alarm(run_limit);  // survives exec: a hung program is killed
        execv(args[0], args.data());
        _exit(127);
    }
    if (terminal != nullptr)
        printed = terminal->drain();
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
    std::optional<Terminal> terminal;
    if (options.terminal)
        terminal.emplace();
    result.status = spawn(argv, folder, base + "/stdin", out, base + "/stderr",
                          options.close_stdin, terminal ? &*terminal : nullptr, result.out);
    if (!options.stdout_path && !options.terminal)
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

// The emulator's command, from the build; empty for a native build.
const char* emulator()
{
    return EMULATOR;
}

bool emulated()
{
    return emulator()[0] != '\0';
}

bool terminals_available()
{
    try {
        Terminal terminal;
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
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
