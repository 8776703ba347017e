// Runs a built program the way a user would: in a fresh folder, with given
// standard input, and returns what it printed, its exit status and the files
// the folder held afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace harness {

using Files = std::map<std::string, std::string>;  // name -> bytes

struct Result {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
    Files files;      // regular files; a folder shows as "name/" -> ""
};

struct Options {
    std::optional<std::string> stdout_path;  // e.g. "/dev/full"
    bool close_stdin = false;
    std::string folder;  // run here instead of a fresh folder (kept afterwards)
    bool terminal = false;  // standard output is a pseudo-terminal (raw mode)
};

inline Options in_folder(const std::string& folder)
{
    Options o;
    o.folder = folder;
    return o;
}

inline Options stdout_to(const std::string& path)
{
    Options o;
    o.stdout_path = path;
    return o;
}

// Standard output is a pseudo-terminal in raw mode, so that isatty(1) holds;
// Result::out is what reached it, byte for byte.
inline Options on_terminal()
{
    Options o;
    o.terminal = true;
    return o;
}

// Whether a pseudo-terminal can be opened here.
bool terminals_available();

// Whether the programs run under an emulator (a cross build's tests, run
// through qemu-user), and its command. Under one, a program's memory, limits
// and address space are the emulator's as much as its own: a test that
// depends on them skips with GTEST_SKIP() << "..." << harness::emulator().
bool emulated();
const char* emulator();

inline Options stdin_closed()
{
    Options o;
    o.close_stdin = true;
    return o;
}

// Runs program in a fresh folder that first holds files, with stdin as its
// standard input.
Result run(const std::string& program, const std::string& stdin_bytes,
           const Files& files = {}, const Options& options = {});

// Runs "/bin/sh -c command" the same way, for pipes between programs.
Result shell(const std::string& command, const std::string& stdin_bytes,
             const Files& files = {}, const Options& options = {});

// word in single quotes, safe to paste into a shell command.
std::string quoted(const std::string& word);

// A fresh empty folder, removed when the process ends.
std::string scratch_folder();

Files read_folder(const std::string& folder);
void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// Bytes with control and non-ASCII characters escaped, for readable diffs.
std::string escaped(const std::string& bytes);

}  // namespace harness
