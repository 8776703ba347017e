// Runs a built program on descriptors a test has set up itself (a pipe left
// non-blocking, a pipe whose reader is gone, a terminal), where the harness
// would give it plain files.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace plumbing {

// Starts program in folder with in as its standard input and out as its
// standard output; standard error goes to the file err. Every other
// descriptor of the test stays out of the program, so that a pipe's ends are
// held only where the test means them to be.
inline pid_t start(const char* program, const std::string& folder, int in, int out,
                   const std::string& err)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(folder.c_str()) != 0 || e < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(e, 2) < 0)
            _exit(126);
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        signal(SIGPIPE, SIG_DFL);  // as a shell starts a command
        alarm(60);                 // a hung program is killed
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Waits for the program; its exit status, or 128 + the signal that ended it.
inline int wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline bool set_non_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Writes all of bytes to fd.
inline bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace plumbing
