// console: the console edge both programs share, reading the file name from
// standard input and ending a run with its message.
#pragma once

#include <cstddef>

namespace console {

constexpr std::size_t name_max = 4095;  // longest file name used whole

enum class Name { ok, missing, unusable };

// Reads one whitespace-free word from standard input, skipping whitespace
// before it. A word longer than name_max, or one holding a zero byte, cannot
// be opened as typed and is refused rather than cut short. Reading stops
// right after the one whitespace byte that ends the word, used or refused:
// the rest of standard input is left for whoever reads it next.
Name read_name(char (&name)[name_max + 1]);

// Stops a run: prints its closing message and gives its exit status. The
// flush shows whether standard output took everything; if it did not, the
// run has failed whatever the message said.
int finish(const char* message, int status);

}  // namespace console
