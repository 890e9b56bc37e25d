#pragma once

#include "platform/FileDescriptor.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

// Thin wrappers over the system calls the rest of the program makes: each one
// closes what it opens, retries what a signal interrupted, and reports the
// reason of a failure as a std::error_code (or in errno where it says so).
namespace meterly::posix {

using Deadline = std::chrono::steady_clock::time_point;

// The error the last failed call left in errno.
inline std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Runs `call` again for as long as it fails with EINTR: a signal arrived
// before the call did anything.
template <typename Call> auto retryOnInterrupt(Call&& call) -> decltype(call())
{
    for (;;) {
        auto result = call();
        if (!(result == -1 && errno == EINTR))
            return result;
    }
}

// open(2), always close-on-exec. Invalid with errno set when refused.
FileDescriptor open(const std::filesystem::path& path, int flags, mode_t mode = 0);

// lstat(2) (the entry itself, a link not followed) and fstat(2); nullopt with errno set.
std::optional<struct stat> linkStatus(const std::filesystem::path& path);
std::optional<struct stat> status(int fd);

// fsync(2) of a descriptor, and of a folder by its path (its entries made durable).
std::error_code sync(int fd);
std::error_code syncFolder(const std::filesystem::path& folder);
// Starts writing a file's dirty pages back without waiting (sync_file_range),
// so that a later fsync of many files finds most of the work done.
void startWriteback(int fd);

std::error_code unlink(const std::filesystem::path& path);
std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to);
// mkdir(2) of one folder with exactly the mode less the umask; an existing entry is EEXIST.
std::error_code makeFolder(const std::filesystem::path& folder, mode_t mode);

// An exclusive flock(2) on `fd`, not waiting: false with errno EWOULDBLOCK
// while another holds it. Let go when the descriptor closes.
bool tryLock(int fd);

uid_t currentUser();

// A write to a pipe or socket whose reader is gone fails with EPIPE rather
// than ending the process with SIGPIPE, for the rest of the process's life.
void ignoreBrokenPipes();

// In a child about to run a program: SIGKILL when the process that started it
// ends, so that nothing it started outlives it. Safe between fork and exec.
void dieWithParent();

// Waits for `events` (poll(2)) on `fd`; false when the deadline passed first.
// A failed poll returns true, so that the read or write that follows reports it.
bool waitFor(int fd, short events, Deadline deadline);

// A new pseudo-terminal of `rows` × `columns`, both ends close-on-exec, the
// master non-blocking; nullopt with errno set.
struct PseudoTerminal {
    FileDescriptor master;
    FileDescriptor slave;
    std::string slaveName;
};
std::optional<PseudoTerminal> openPseudoTerminal(std::uint16_t rows, std::uint16_t columns);

} // namespace meterly::posix
