/*
 * Turns the return values of system calls into error codes, optionals and owned descriptors. Calls
 * that a signal can interrupt go through retryOnInterrupt, and those that answer 0 or -1 through
 * one helper that reads errno. Waiting is built on poll with a timeout computed afresh from the
 * deadline on each round, so interruptions do not lengthen it. The functions keep no state of
 * their own, but the signal and parent-death settings act on the whole process.
 */
#include "platform/Posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <climits>

namespace meterly::posix {
namespace {

// For calls that return 0 on success. It must directly follow the call, before anything else can
// change errno.
std::error_code checked(int result)
{
    return result == 0 ? std::error_code() : lastError();
}

// Milliseconds to the deadline for poll, rounded up so it never wakes early.
int pollTimeout(Deadline deadline)
{
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    // With 300 microseconds left this gives 1; rounding down would give 0 and make the caller spin
    // until the deadline.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // poll takes an int, so a wait beyond about 24.8 days is cut short here and waitFor goes round
    // again.
    return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

} // namespace

FileDescriptor open(const std::filesystem::path& path, int flags, mode_t mode)
{
    return FileDescriptor(retryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
}

std::optional<struct stat> linkStatus(const std::filesystem::path& path)
{
    struct stat found { };
    if (::lstat(path.c_str(), &found) != 0)
        return std::nullopt;
    return found;
}

std::optional<struct stat> status(int fd)
{
    struct stat found { };
    if (::fstat(fd, &found) != 0)
        return std::nullopt;
    return found;
}

std::error_code sync(int fd)
{
    return checked(retryOnInterrupt([fd] { return ::fsync(fd); }));
}

std::error_code syncFolder(const std::filesystem::path& folder)
{
    // The folder is opened read-only just to have a descriptor for fsync; O_DIRECTORY makes any
    // other kind of entry fail.
    const FileDescriptor fd = open(folder, O_RDONLY | O_DIRECTORY);
    return fd.valid() ? sync(fd.get()) : lastError();
}

// A length of 0 means up to the end of the file. The result is dropped, as this is only a head
// start for a later sync.
void startWriteback(int fd)
{
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::error_code unlink(const std::filesystem::path& path)
{
    return checked(::unlink(path.c_str()));
}

std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to)
{
    return checked(::rename(from.c_str(), to.c_str()));
}

std::error_code makeFolder(const std::filesystem::path& folder, mode_t mode)
{
    return checked(::mkdir(folder.c_str(), mode));
}

bool tryLock(int fd)
{
    return retryOnInterrupt([fd] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0;
}

uid_t currentUser()
{
    return ::getuid();
}

void ignoreBrokenPipes()
{
    ::signal(SIGPIPE, SIG_IGN);
}

void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

bool waitFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        struct pollfd entry {
            fd, events, 0
        };
        const int ready = ::poll(&entry, 1, pollTimeout(deadline));
        if (ready > 0)
            return true;
        if (ready == 0) {
            // poll may return before the deadline when its timeout was capped, so the clock
            // decides, not the return value.
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            continue;
        }
        if (errno != EINTR)
            return true;
    }
}

std::optional<PseudoTerminal> openPseudoTerminal(std::uint16_t rows, std::uint16_t columns)
{
    int masterFd = -1;
    int slaveFd = -1;
    struct winsize size {
        rows, columns, 0, 0
    };
    if (::openpty(&masterFd, &slaveFd, nullptr, nullptr, &size) != 0)
        return std::nullopt;
    // From here the struct owns both ends, so the early returns below close them without further
    // code.
    PseudoTerminal terminal{FileDescriptor(masterFd), FileDescriptor(slaveFd), {}};
    const int flags = ::fcntl(masterFd, F_GETFL);
    if (::fcntl(masterFd, F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(slaveFd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0
        || ::fcntl(masterFd, F_SETFL, flags | O_NONBLOCK) != 0)
        return std::nullopt;
    char name[PATH_MAX];
    // ptsname_r hands its error back as the return value, so it is copied to errno for the caller.
    if (const int error = ::ptsname_r(masterFd, name, sizeof name); error != 0) {
        errno = error;
        return std::nullopt;
    }
    terminal.slaveName = name;
    return terminal;
}

} // namespace meterly::posix
