#pragma once

#include "platform/Result.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace meterly {

// Whole-file reads and writes with the guarantees the shared files need:
// readers see a whole old or a whole new file, never a partial one.
namespace FileIO {
// Reads from `fd` until end of input or until `limit` bytes have arrived,
// growing the buffer as data comes in. nullopt on a read error.
std::optional<std::string> readBounded(int fd, std::size_t limit);

// Reads a whole regular file. With `maxSize`, a file larger than that is
// refused from its attributes, without reading it (file_too_large).
// Anything that is not a regular file (a FIFO planted at the path, a
// directory) reads as nothing (is_a_directory, or invalid_argument).
// The reason, where nothing was read, is the error.
Result<std::string, std::error_code> readFile(
    const std::filesystem::path& path, std::optional<std::uintmax_t> maxSize = std::nullopt);

// `durable`: the file's bytes and the folder's new entry reach the disk
// before the write counts as done, so a power cut leaves the old or the
// new file, never an empty one. The cache, rewritten several times a
// second and cheap to lose, does without.
enum class Sync { none, durable };

// Writes `bytes` to a fresh temporary file beside `target`, created
// exclusively with `mode` (never through a planted link), and renames it over
// `target`. On failure the temporary file is removed and `target` is as it was.
// After a write, temporary files of `target` that a killed writer left
// behind (older than a minute) are removed.
std::error_code writeAtomically(
    const std::filesystem::path& target, std::string_view bytes, mode_t mode, Sync sync = Sync::none);

// Source of the temporary files' unpredictable name parts; tests swap it.
using NameSource = std::function<std::string()>;
std::error_code writeAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
    const NameSource& names, Sync sync = Sync::none);

// Removes the temporary files of `target` (named as writeAtomically names
// them) whose last change is more than `age` ago.
void removeStaleTemporaries(const std::filesystem::path& target, std::chrono::seconds age);

// Creates `directory` and every missing parent, each created one with
// exactly `mode` (or, with `exact` false, `mode` less the umask).
// Directories that exist are accepted as they are.
std::error_code createDirectories(const std::filesystem::path& directory, mode_t mode, bool exact = true);

// Copies a regular file byte for byte to a new file that is created
// exclusively (an existing entry is never replaced: file_exists) with the
// source's permission bits, so the copy is never more readable than the source.
// The copy is on disk before this returns.
std::error_code copyExclusively(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether something exists at `path`, links followed (a dangling link is nothing).
bool exists(const std::filesystem::path& path);
// Whether anything, a dangling link included, occupies the name.
bool nameTaken(const std::filesystem::path& path);
// A regular file (links followed) that the current user may execute.
bool isExecutableFile(const std::filesystem::path& path);

// Whether two paths name one file: the same entry when both exist, else
// the same path once links and "." / ".." / doubled slashes are resolved.
bool sameFile(const std::filesystem::path& first, const std::filesystem::path& second);

// The permission bits of the entry at `path` (links followed), if it exists.
std::optional<mode_t> permissions(const std::filesystem::path& path);

std::string randomName();

} // namespace FileIO

} // namespace meterly
