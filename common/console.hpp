// console: the console edge both programs share, reading the file name from
// standard input, printing on standard output and ending a run with its
// message.
#pragma once

#include <cstddef>

#include "held_signals.hpp"

namespace console {

constexpr std::size_t name_max = 4095;  // longest file name used whole

enum class Name { ok, missing, unusable };

// Reads one whitespace-free word from standard input, skipping whitespace
// before it. A word longer than name_max, or one holding a zero byte, cannot
// be opened as typed and is refused rather than cut short. Reading stops
// right after the one whitespace byte that ends the word, used or refused:
// the rest of a pipe or a file is left for whoever reads it next. At a
// terminal, the rest of the line the word came on belongs to this answer and
// is read too, so that nothing typed after the name is left for the shell
// to run. A standard input left non-blocking is waited for, as a blocking
// one would be.
Name read_name(char (&name)[name_max + 1]);

// While one exists, writing to a standard output whose reader has gone (a
// closed pipe) fails like any other write, with the error kept in
// ferror(stdout), instead of ending the process with SIGPIPE. Any other
// SIGPIPE, such as one sent with kill(1), still acts as it would have.
class Speaking {
public:
    Speaking();
    ~Speaking();
    Speaking(const Speaking&) = delete;
    Speaking& operator=(const Speaking&) = delete;

private:
    signals::Held held_;
};

// Prints a prompt and flushes it, so that it shows before the name is read.
// A failure stays in ferror(stdout), for finish.
void prompt(const char* text);

// Stops a run: prints its closing message and gives its exit status. The
// flush shows whether standard output took everything; if it did not, the
// run has failed whatever the message said.
int finish(const char* message, int status);

}  // namespace console
