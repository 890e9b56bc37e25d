/*
 * Exercises bounded reads, atomic writes and folder creation against real pipes, files and
 * folders. The tests that touch the disk each work in a temporary folder of their own, so listing
 * it afterwards shows exactly what a call left behind. The write and folder functions return a
 * value that is true on failure, which is why success is asserted with EXPECT_FALSE. The umask
 * belongs to the whole process, so tests that change it put it back right after the call they
 * check.
 */
#include "platform/FileIO.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace meterly {
namespace {

using test::permissions;
using test::readText;
using test::TempDir;
using test::writeText;

TEST(FileIO, ReadBoundedStopsAtTheLimitOrAtEndOfInput)
{
    // The writer may outlive a reader that stopped at its limit.
    ::signal(SIGPIPE, SIG_IGN);
    // One limit far below, one at half of and one above the 200,000 bytes written: the reads give
    // 10, 100,000 and 200,000 bytes. The last one ends only because the writer closes its end.
    for (std::size_t limit : {std::size_t{10}, std::size_t{100'000}, std::size_t{300'000}}) {
        SCOPED_TRACE(limit);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string data(200'000, 'x');
        // On a thread of its own, since the data is larger than a pipe's usual buffer: written
        // before the read, it would block for good.
        std::thread writer([&] {
            std::string_view rest = data;
            while (!rest.empty()) {
                const ssize_t n = ::write(fds[1], rest.data(), std::min<std::size_t>(rest.size(), 7'000));
                // With SIGPIPE ignored, writing to a pipe whose read end is closed returns -1,
                // which ends the loop.
                if (n <= 0)
                    break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(fds[1]);
        });
        const auto got = FileIO::readBounded(fds[0], limit);
        ::close(fds[0]);
        // The read end is closed before the join: a writer still blocked on a full pipe then gets
        // an error instead of waiting forever. The join also comes before the ASSERT, whose early
        // return would destroy a running thread.
        writer.join();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size(), std::min(limit, data.size()));
    }
    EXPECT_EQ(FileIO::readBounded(-1, 10), std::nullopt) << "a read error is not empty input";
}

TEST(FileIO, AtomicWriteReplacesTheFileWithExactPermissions)
{
    TempDir dir;
    const auto target = dir / "cache.json";
    writeText(target, "old");
    // This umask would cut 0640 down to 0600 at creation, so the exact mode below shows that the
    // umask has no say.
    const mode_t saved = ::umask(077);
    EXPECT_FALSE(FileIO::writeAtomically(target, "new", 0640));
    ::umask(saved);
    EXPECT_EQ(readText(target), "new");
    EXPECT_EQ(permissions(target), 0640u);
    EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"cache.json"});
}

TEST(FileIO, AtomicWriteNeverFollowsALinkPlantedAtTheTemporaryName)
{
    TempDir dir;
    const auto target = dir / "cache.json";
    const auto victim = dir / "victim";
    writeText(victim, "precious");
    // The first name is taken by the link, so the write has to ask for a second one; at() would
    // throw on a third.
    std::vector<std::string> names = {"planted", "fresh"};
    std::filesystem::create_symlink(victim, dir / ".cache.json.planted.tmp");

    std::size_t next = 0;
    EXPECT_FALSE(FileIO::writeAtomically(target, "data", 0600, [&] { return names.at(next++); }));
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(readText(victim), "precious");
    EXPECT_EQ(readText(target), "data");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ".cache.json.planted.tmp"));
}

TEST(FileIO, AtomicWriteFailureLeavesNothingBehind)
{
    TempDir dir;
    const auto target = dir / "occupied";
    // The child keeps the folder from being empty. The failure comes when the finished temporary
    // file is to take the target's place, so that file has to be cleaned up.
    std::filesystem::create_directories(target / "child");
    EXPECT_TRUE(FileIO::writeAtomically(target, "data", 0600)) << "a directory cannot be replaced by a file";
    EXPECT_EQ(test::entries(dir.path()), std::vector<std::string>{"occupied"});
    EXPECT_TRUE(FileIO::writeAtomically(dir / "missing/file", "data", 0600));
}

// A writer killed between creating its temporary file and the rename leaves
// it behind; the next write clears such leftovers once they are a minute old.
TEST(FileIO, AtomicWriteRemovesOldLeftoversOfKilledWriters)
{
    TempDir dir;
    const auto target = dir / "claude-usage.json";
    // Sets both times back by the given seconds. AT_SYMLINK_NOFOLLOW ages a link itself rather
    // than the file it points to.
    auto age = [](const std::filesystem::path& path, int seconds) {
        const struct timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const std::vector<std::pair<std::string, int>> files = {
        {".claude-usage.json.abcdefghij01.tmp", 120}, // ours, old: removed
        {".claude-usage.json.0123456789zz.tmp", 3600}, // ours, old: removed
        {".claude-usage.json.abcdefghij02.tmp", 5}, // ours, being written now: stays
        {".claude-usage.json.ABCDEFGHIJ01.tmp", 120}, // not a name we make: stays
        {".claude-usage.json.abcdefghij0.tmp", 120}, // one character short: stays
        {".other.json.abcdefghij01.tmp", 120}, // another file's: stays
        {"notes.txt", 120},
    };
    for (const auto& [name, seconds] : files) {
        writeText(dir / name, "x");
        age(dir / name, seconds);
    }
    // A folder and a link whose names match and whose age is past the minute: both stay, as the
    // list below shows.
    std::filesystem::create_directory(dir / ".claude-usage.json.abcdefghij03.tmp");
    age(dir / ".claude-usage.json.abcdefghij03.tmp", 120);
    std::filesystem::create_symlink(dir / "notes.txt", dir / ".claude-usage.json.abcdefghij04.tmp");
    age(dir / ".claude-usage.json.abcdefghij04.tmp", 120);

    ASSERT_FALSE(FileIO::writeAtomically(target, "{}", 0600));
    // Byte order, as entries() sorts: capitals come before small letters, and "0.tmp" before
    // "02.tmp" because '.' is below '2'.
    EXPECT_EQ(test::entries(dir.path()),
        (std::vector<std::string>{".claude-usage.json.ABCDEFGHIJ01.tmp", ".claude-usage.json.abcdefghij0.tmp",
            ".claude-usage.json.abcdefghij02.tmp", ".claude-usage.json.abcdefghij03.tmp",
            ".claude-usage.json.abcdefghij04.tmp", ".other.json.abcdefghij01.tmp", "claude-usage.json", "notes.txt"}));
}

TEST(FileIO, CreateDirectoriesGivesEachNewOneTheMode)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "a");
    ::chmod((dir / "a").c_str(), 0755);
    // With no umask, a folder made with default permissions would show up as 0777 instead of 0700.
    const mode_t saved = ::umask(0);
    EXPECT_FALSE(FileIO::createDirectories(dir / "a/b/c", 0700));
    ::umask(saved);
    EXPECT_EQ(permissions(dir / "a"), 0755u);
    EXPECT_EQ(permissions(dir / "a/b"), 0700u);
    EXPECT_EQ(permissions(dir / "a/b/c"), 0700u);
    EXPECT_FALSE(FileIO::createDirectories(dir / "a/b/c", 0700)) << "existing is fine";

    writeText(dir / "file", "");
    // A file in the way is an error both as the last part of the path and as a parent.
    EXPECT_TRUE(FileIO::createDirectories(dir / "file", 0700));
    EXPECT_TRUE(FileIO::createDirectories(dir / "file/sub", 0700));
}

} // namespace
} // namespace meterly
