// Whether an open file is still the one a name in the working folder
// stands for: the name may have been given to another file since it was
// opened, or removed.
#pragma once

#include <sys/stat.h>

// Whether fd is still the file named name (and name is not a link to it).
inline bool still_named(int fd, const char* name)
{
    struct stat mine {};
    struct stat named {};
    return fstat(fd, &mine) == 0 && lstat(name, &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}
