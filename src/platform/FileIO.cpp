#include "platform/FileIO.h"

#include "platform/FileDescriptor.h"
#include "platform/Posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace meterly {
namespace {

using posix::lastError;

// One write call may accept only part of the data, so the view shrinks by what was taken until it
// is empty. Empty input succeeds without a system call; on false, errno is that of the failed
// write and some bytes may already be in the file.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = posix::retryOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::filesystem::path folderOf(const std::filesystem::path& target)
{
    return target.has_parent_path() ? target.parent_path() : ".";
}

// ".<name>." + the random part + ".tmp": the one shape writeAtomically uses.
std::string temporaryPrefix(const std::filesystem::path& target)
{
    // Built step by step: g++ 12 warns falsely (-Wrestrict) on the chained form.
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += '.';
    return prefix;
}

// Must equal the number of characters randomName produces. The sweep compares exact lengths, so a
// name source that returns another length leaves files the sweep passes over.
constexpr std::size_t kRandomPartLength = 12;

} // namespace

// The buffer starts at 8192 bytes and doubles when full, capped at the limit: with a limit of
// 10000 it grows to 8192, then 10000. Reaching the limit is not an error, so a caller that must
// tell a full input from a cut one has to ask for one byte more than it accepts.
std::optional<std::string> FileIO::readBounded(int fd, std::size_t limit)
{
    std::string buffer;
    std::size_t used = 0;
    while (used < limit) {
        if (used == buffer.size()) {
            const std::size_t grown = buffer.empty() ? 8192 : buffer.size() * 2;
            buffer.resize(grown < limit ? grown : limit);
        }
        const ssize_t got
            = posix::retryOnInterrupt([&] { return ::read(fd, buffer.data() + used, buffer.size() - used); });
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    // The buffer is usually larger than what arrived; this drops the unused tail.
    buffer.resize(used);
    return buffer;
}

Result<std::string, std::error_code> FileIO::readFile(
    const std::filesystem::path& path, std::optional<std::uintmax_t> maxSize)
{
    const auto fail = [](std::error_code error) -> Result<std::string, std::error_code> { return failed(error); };
    const auto lastError = [] { return std::error_code(errno, std::generic_category()); };
    // O_NONBLOCK keeps a FIFO at the path from blocking the open; it is refused below.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        return fail(lastError());
    struct stat attributes { };
    if (::fstat(fd.get(), &attributes) != 0)
        return fail(lastError());
    if (!S_ISREG(attributes.st_mode))
        return fail(std::make_error_code(
            S_ISDIR(attributes.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument));
    const auto size = static_cast<std::uintmax_t>(attributes.st_size);
    const auto tooLarge = std::make_error_code(std::errc::file_too_large);
    if (maxSize && size > *maxSize)
        return fail(tooLarge);
    // A file that grows after the check is still held to the maximum.
    const std::size_t limit = maxSize ? static_cast<std::size_t>(*maxSize) + 1 : SIZE_MAX;
    std::optional<std::string> bytes = readBounded(fd.get(), limit);
    if (!bytes)
        return fail(lastError());
    if (maxSize && bytes->size() > *maxSize)
        return fail(tooLarge);
    return std::move(*bytes);
}

// Each random byte picks one of 36 characters, so byte 37 becomes 'b' (37 % 36 = 1); the
// subtracted 1 leaves out the array's terminating zero. If the system gives no random bytes the
// name is empty, which writeAtomically treats as an error.
std::string FileIO::randomName()
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[12];
    std::size_t filled = 0;
    while (filled < sizeof raw) {
        const ssize_t got = posix::retryOnInterrupt([&] { return ::getrandom(raw + filled, sizeof raw - filled, 0); });
        if (got < 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    std::string name;
    for (std::size_t i = 0; i < filled; ++i)
        name += alphabet[raw[i] % (sizeof alphabet - 1)];
    return name;
}

std::error_code FileIO::writeAtomically(
    const std::filesystem::path& target, std::string_view bytes, mode_t mode, Sync sync)
{
    return writeAtomically(target, bytes, mode, &FileIO::randomName, sync);
}

// Steps run in a fixed order: create, set the mode, write, sync if asked, close, rename. Readers
// of the target see the new content only at the rename, after the earlier steps have succeeded.
std::error_code FileIO::writeAtomically(
    const std::filesystem::path& target, std::string_view bytes, mode_t mode, const NameSource& names, Sync sync)
{
    const std::filesystem::path directory = folderOf(target);
    const std::string prefix = temporaryPrefix(target);

    std::filesystem::path temporary;
    FileDescriptor fd;
    // A name already taken, by a peer's temporary file or by something planted
    // there, is skipped; O_EXCL never opens an existing file or follows a link.
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        const std::string part = names();
        if (part.empty())
            return std::make_error_code(std::errc::io_error);
        // For the target "data/usage.json" and the part "abc123def456" this gives
        // "data/.usage.json.abc123def456.tmp". Staying in the target's folder keeps both names on
        // one file system, which rename needs.
        temporary = directory / (prefix + part + ".tmp");
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        // Only a taken name is worth another try; errors such as a missing folder or denied
        // permission would repeat for every name.
        if (!fd.valid() && errno != EEXIST)
            return lastError();
    }
    if (!fd.valid())
        return std::make_error_code(std::errc::file_exists);

    std::error_code error;
    // The umask may have narrowed the mode; set it exactly before anyone can see the file.
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), bytes))
        error = lastError();
    // The bytes must be on disk before the rename; otherwise a power cut could leave the new name
    // pointing at missing content.
    if (!error && sync == Sync::durable && ::fsync(fd.get()) != 0)
        error = lastError();
    // Closing happens even after an earlier failure, but its error counts only when there is none
    // yet, so the first cause is the one reported.
    if (!fd.close() && !error)
        error = lastError();
    if (!error && ::rename(temporary.c_str(), target.c_str()) != 0)
        error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename changes the folder, not the file, so the folder needs a sync of its own.
    if (sync == Sync::durable) {
        if (std::error_code synced = posix::syncFolder(directory))
            return synced;
    }
    removeStaleTemporaries(target, std::chrono::minutes(1));
    return {};
}

// Best effort: a folder that can't be opened or an entry that can't be examined is passed over
// silently, since the write that triggered the sweep has already succeeded.
void FileIO::removeStaleTemporaries(const std::filesystem::path& target, std::chrono::seconds age)
{
    const std::filesystem::path directory = folderOf(target);
    const std::string prefix = temporaryPrefix(target);
    DIR* listing = ::opendir(directory.c_str());
    if (!listing)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(listing)) {
        // The 4 is the length of ".tmp". For "usage.json" the prefix ".usage.json." has 12
        // characters, so only names of 12 + 12 + 4 = 28 characters go on to the other checks.
        const std::string_view name = entry->d_name;
        // Only the exact shape of our own names: nothing else in the folder is touched.
        if (name.size() != prefix.size() + kRandomPartLength + 4 || name.substr(0, prefix.size()) != prefix
            || name.substr(name.size() - 4) != ".tmp")
            continue;
        const std::string_view part = name.substr(prefix.size(), kRandomPartLength);
        if (part.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string_view::npos)
            continue;
        struct stat attributes { };
        // A file still being written is changed as it is written: only old ones go.
        if (::fstatat(::dirfd(listing), entry->d_name, &attributes, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(attributes.st_mode) || attributes.st_uid != ::geteuid()
            || now - attributes.st_mtime <= age.count())
            continue;
        ::unlinkat(::dirfd(listing), entry->d_name, 0);
    }
    ::closedir(listing);
}

std::error_code FileIO::copyExclusively(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid())
        return lastError();
    struct stat attributes { };
    if (::fstat(in.get(), &attributes) != 0)
        return lastError();
    if (!S_ISREG(attributes.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file
    // type. The copy is created with the owner's bits alone and gets the full mode after its bytes
    // are written: a 0644 source starts as 0600.
    const mode_t mode = attributes.st_mode & 07777;
    FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0700));
    if (!out.valid())
        return lastError();

    std::error_code error;
    std::optional<std::string> bytes = readBounded(in.get(), SIZE_MAX);
    if (!bytes)
        error = lastError();
    else if (!writeAll(out.get(), *bytes) || ::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0)
        error = lastError();
    if (!out.close() && !error)
        error = lastError();
    // Only reached once the exclusive open has succeeded, so the file removed is the one created
    // here and not an earlier entry.
    if (error) {
        ::unlink(destination.c_str());
        return error;
    }
    return posix::syncFolder(folderOf(destination));
}

bool FileIO::sameFile(const std::filesystem::path& first, const std::filesystem::path& second)
{
    struct stat a { };
    struct stat b { };
    // Device and inode together identify a file, so two hard links count as the same one. If
    // either path can't be examined, the comparison falls back to resolved path text.
    if (::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    std::error_code firstError;
    std::error_code secondError;
    const std::filesystem::path one = std::filesystem::weakly_canonical(first, firstError);
    const std::filesystem::path other = std::filesystem::weakly_canonical(second, secondError);
    return !firstError && !secondError && one.lexically_normal() == other.lexically_normal();
}

bool FileIO::exists(const std::filesystem::path& path)
{
    struct stat attributes { };
    return ::stat(path.c_str(), &attributes) == 0;
}

bool FileIO::nameTaken(const std::filesystem::path& path)
{
    struct stat attributes { };
    return ::lstat(path.c_str(), &attributes) == 0;
}

// The type check matters because directories usually carry execute permission too, where it means
// they may be entered.
bool FileIO::isExecutableFile(const std::filesystem::path& path)
{
    struct stat attributes { };
    return ::stat(path.c_str(), &attributes) == 0 && S_ISREG(attributes.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<mode_t> FileIO::permissions(const std::filesystem::path& path)
{
    struct stat attributes { };
    if (::stat(path.c_str(), &attributes) != 0)
        return std::nullopt;
    return attributes.st_mode & 07777;
}

// Walks the path from the front, so "/a/b" tries "/", "/a" and "/a/b" in turn. The umask can
// narrow what mkdir sets, 0777 becoming 0755 under 022, which is why an exact mode needs the
// chmod; only folders created here get it.
std::error_code FileIO::createDirectories(const std::filesystem::path& directory, mode_t mode, bool exact)
{
    struct stat attributes { };
    if (::stat(directory.c_str(), &attributes) == 0 && S_ISDIR(attributes.st_mode))
        return {};

    std::filesystem::path partial;
    for (const auto& component : directory) {
        partial /= component;
        if (::mkdir(partial.c_str(), mode) == 0) {
            if (exact && ::chmod(partial.c_str(), mode) != 0)
                return lastError();
            continue;
        }
        if (errno != EEXIST)
            return lastError();
    }
    // mkdir reports EEXIST for a plain file or a dangling link as well, so the final path is
    // checked again to be a directory.
    if (::stat(directory.c_str(), &attributes) != 0)
        return lastError();
    if (!S_ISDIR(attributes.st_mode))
        return std::make_error_code(std::errc::not_a_directory);
    return {};
}

} // namespace meterly
