#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "held_signals.hpp"
#include "in_place_copy.hpp"
#include "leftovers.hpp"
#include "still_named.hpp"

namespace {

using output::name;

// What an existing "output.ppm" asks of its replacement.
struct Earlier {
    bool exists = false;    // a regular file, whose mode and owner carry over
    bool in_place = false;  // one the user may write but not replace
    struct stat st {};
};

// Whether the user may replace the entry st of the working folder: in a
// sticky folder (such as /tmp) only the entry's owner, the folder's owner
// and root may.
bool may_replace(const struct stat& st, const struct stat& folder)
{
    const uid_t user = geteuid();
    return (folder.st_mode & S_ISVTX) == 0 || user == 0 || user == st.st_uid ||
           user == folder.st_uid;
}

Outcome look_at_earlier(Earlier& earlier)
{
    if (lstat(name, &earlier.st) != 0)
        return errno == ENOENT ? Outcome::ok : Outcome::unwritable;
    struct stat folder {};
    if (stat(".", &folder) != 0)
        return Outcome::unwritable;
    const bool replaceable = may_replace(earlier.st, folder);
    // A link or anything else but a regular file is simply replaced where
    // the folder allows, and otherwise left alone.
    if (!S_ISREG(earlier.st.st_mode))
        return replaceable ? Outcome::ok : Outcome::unwritable;
    earlier.exists = true;
    earlier.in_place = !replaceable;
    return access(name, W_OK) == 0 ? Outcome::ok : Outcome::unwritable;
}

// Opens the earlier "output.ppm" to be written in place: never through a
// symbolic link, never waiting on a FIFO put there since it was looked at
// (O_NONBLOCK does nothing to a regular file), and only if it is still that
// file.
Descriptor open_earlier(const struct stat& st)
{
    Descriptor fd(open(name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat now {};
    if (!fd || fstat(fd.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)
        return Descriptor();
    return fd;
}

// The owner and group go first: a change of owner may clear mode bits. A
// user who may not give the file away keeps it, as any new file would be.
bool take_over(TempFile& temp, const struct stat& st)
{
    const int fd = temp.fd();
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) &&
        fchown(fd, st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM)
            return false;
        if (now.st_gid != st.st_gid && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 &&
            errno != EPERM)
            return false;
    }
    return temp.set_mode(st.st_mode & 0777);
}

// A signal came while the commit held it off, but before "output.ppm"
// changed: the run stops as that signal would have stopped it. The file goes
// first, then the signal is let through as held is left; should it not end
// the process after all, the run fails.
Outcome stopped(TempFile& temp)
{
    temp.discard();
    return Outcome::unwritable;
}

}  // namespace

Outcome OutputFile::create()
{
    Earlier earlier;
    if (look_at_earlier(earlier) != Outcome::ok)
        return Outcome::unwritable;
    if (earlier.in_place) {
        earlier_ = open_earlier(earlier.st);
        if (!earlier_)
            return Outcome::unwritable;
    }
    // Created with no more permission than the earlier file had, so its
    // content is never readable by more users than before, even for a
    // moment; a copy for writing in place is the user's alone.
    const mode_t mode = earlier.in_place ? 0600 : earlier.exists ? earlier.st.st_mode & 0777 : 0666;
    leftovers::tidy();
    if (!temp_.create(mode))
        return Outcome::unwritable;
    if (earlier.exists && !earlier.in_place && !take_over(temp_, earlier.st)) {
        temp_.discard();
        return Outcome::unwritable;
    }
    return Outcome::ok;
}

Outcome OutputFile::commit()
{
    return earlier_ ? write_in_place() : rename_over();
}

// Where nothing is named "output.ppm", the unnamed file is linked there in
// one step; otherwise it is named beside it and renamed over it.
Outcome OutputFile::rename_over()
{
    signals::Held held(signals::every());
    if (!temp_.flushed()) {
        temp_.discard();
        return Outcome::unwritable;
    }
    if (signals::ending_one_pending())
        return stopped(temp_);
    if (temp_.link_as(name)) {
        held.for_good();
        return temp_.placed() ? Outcome::ok : Outcome::unwritable;
    }
    if (!temp_.name_beside())
        return Outcome::unwritable;
    if (signals::ending_one_pending())
        return stopped(temp_);
    if (!temp_.rename_over(name))
        return Outcome::unwritable;
    held.for_good();
    return temp_.placed() ? Outcome::ok : Outcome::unwritable;
}

// Copies the graymap into the earlier "output.ppm", which keeps its inode,
// owner, mode and links. Two runs take turns through the lock; the signals
// still end a run while it waits for it.
Outcome OutputFile::write_in_place()
{
    if (!in_place::lock(earlier_.get())) {
        temp_.discard();
        return Outcome::unwritable;
    }
    signals::Held held(signals::every());
    struct stat st {};
    struct stat before {};
    bool ok = still_named(earlier_.get(), name) && fstat(earlier_.get(), &before) == 0 &&
              fstat(temp_.fd(), &st) == 0;
    // Its length now, after any run before this one.
    const off_t length_before = before.st_size;
    ok = ok && in_place::reserve(earlier_.get(), st.st_size, length_before);
    if (ok && signals::ending_one_pending()) {
        in_place::give_back(earlier_.get(), length_before);
        return stopped(temp_);
    }
    if (!ok) {
        temp_.discard();
        return Outcome::unwritable;
    }
    // From the first byte copied, "output.ppm" is no longer as it was: the
    // run ends now whatever comes, and a failure is reported.
    held.for_good();
    ok = in_place::copy(temp_.fd(), earlier_.get(), length_before);
    ok = earlier_.close() && ok;
    temp_.discard();  // only a scratch copy
    return ok ? Outcome::ok : Outcome::unwritable;
}
