#include "leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "descriptor.hpp"
#include "still_named.hpp"
#include "temp_names.hpp"

namespace leftovers {

namespace {

// Removes name if it is an abandoned temporary file: the user's own regular
// file that no run holds, still under that name once this run holds it.
void remove_if_abandoned(const char* name)
{
    Descriptor fd(open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
        return;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;  // a live run's, or a file system without locks
    if (still_named(fd.get(), name))
        unlink(name);
}

}  // namespace

void tidy()
{
    DIR* folder = opendir(".");
    if (folder == nullptr)
        return;  // nothing to tidy, or nothing this run may look at
    while (const dirent* entry = readdir(folder)) {
        if (temp_names::is_one(entry->d_name))
            remove_if_abandoned(entry->d_name);
    }
    closedir(folder);
}

}  // namespace leftovers
