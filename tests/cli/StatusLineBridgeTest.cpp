/*
 * Runs the built binary as a status line command, with JSON on stdin and a temporary HOME, and
 * then reads back the cache file it wrote. Good input prints one line and replaces the cache; bad
 * input prints one line on stderr, exits with 1 and leaves the cache as it was. Further tests
 * cover the input limit, the rank of the flag, the data folder and the lack of a home. The last
 * one starts many writers at once while a thread keeps reading the cache.
 */
#include "cli/StatusLineBridge.h"

#include "Subprocess.h"
#include "TempDir.h"
#include "core/claude/ClaudeCache.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace meterly {
namespace {

using test::meterlyBinary;
using test::permissions;
using test::readText;
using test::runProcess;
using test::TempDir;

const std::string kSuccess = "Meterly \u00b7 quota shared locally\n";
const std::string kFailure = "Meterly: status line input unavailable\n";

class Bridge : public ::testing::Test {
protected:
    TempDir home;
    // Must stay below `home`: members are initialised in the order they are declared, and this one
    // reads the folder's path.
    std::filesystem::path cache = ClaudeCache::location(HostPaths{home.path()});

    // Puts the binary in front of the flags, which are taken by value so that the caller's list
    // stays as it was, and points HOME at this test's own folder.
    test::ProcessResult run(const std::string& input, std::vector<std::string> flags = {"--claude-statusline"})
    {
        flags.insert(flags.begin(), meterlyBinary().string());
        return runProcess(flags, input, {{"HOME", home.path().string()}});
    }
};

TEST_F(Bridge, StoresTheQuotaOfARealisticStatusLine)
{
    const Instant before = currentInstant();
    const auto result = run(readText(test::fixture("statusline-subscription.json")));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kSuccess);
    EXPECT_EQ(result.err, "");
    // The folder and the file are open to their owner alone.
    EXPECT_EQ(permissions(cache.parent_path()), 0700u);
    EXPECT_EQ(permissions(cache), 0600u);

    const auto record = ClaudeCache::load(cache, ClaudeCache::kApplicationReadLimit);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fiveHour, (ClaudeCache::Window{42.7, 1797407659}));
    EXPECT_EQ(record->sevenDay, (ClaudeCache::Window{17, 1797654000}));
    // The stored time must lie between clock readings taken before and after the run, with a
    // millisecond of slack at the lower end.
    EXPECT_GE(record->observedAt, before - Seconds(0.001));
    EXPECT_LE(record->observedAt, currentInstant());
}

TEST_F(Bridge, WindowsAreCopiedAsTheyCame)
{
    // An empty object is valid input: it succeeds and stores a record without windows.
    ASSERT_EQ(run("{}").status, 0);
    auto record = ClaudeCache::load(cache, std::nullopt);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->fiveHour || record->sevenDay);
    // The seven-day key must not occur in the file at all, so an absent window is left out and not
    // written as null.
    EXPECT_EQ(readText(cache).find("Day"), std::string::npos);

    ASSERT_EQ(run(R"({"rate_limits":{"five_hour":{"used_percentage":3}}})").status, 0);
    record = ClaudeCache::load(cache, std::nullopt);
    ASSERT_TRUE(record);
    // A window without a reset time is kept, with its percentage and no reset.
    EXPECT_EQ(record->fiveHour, (ClaudeCache::Window{3, std::nullopt}));
    EXPECT_EQ(record->sevenDay, std::nullopt);
}

TEST_F(Bridge, FailuresPrintOneLineAndKeepTheCache)
{
    const auto empty = run("");
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, kFailure);
    EXPECT_FALSE(std::filesystem::exists(cache.parent_path())) << "nothing is created for a failed input";

    // A good run comes first, so there is a cache the bad inputs could damage. They are an empty
    // input, text that is no JSON, an array where an object is needed, and a percentage given as a
    // string.
    ASSERT_EQ(run("{}").status, 0);
    const std::string before = readText(cache);
    for (const std::string input :
        {"", "not json", "[]", R"({"rate_limits":{"five_hour":{"used_percentage":"42"}}})"}) {
        SCOPED_TRACE(input);
        const auto result = run(input);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kFailure);
    }
    EXPECT_EQ(readText(cache), before);
}

TEST_F(Bridge, InputLimitIsExactlyOneMebibyte)
{
    std::string input = R"({"rate_limits":{"five_hour":{"used_percentage":1}}})";
    // Pads to 1024 * 1024 = 1,048,576 bytes. Spaces after a JSON value are legal, so the input
    // stays valid and only its length is tested.
    input.resize(1'048'576, ' ');
    const auto accepted = run(input);
    EXPECT_EQ(accepted.status, 0);
    EXPECT_EQ(accepted.out, kSuccess);
    const std::string before = readText(cache);

    // One byte more, 1,048,577 in all, is refused, and the cache written by the accepted run must
    // survive.
    input += ' ';
    const auto rejected = run(input);
    EXPECT_EQ(rejected.status, 1);
    EXPECT_EQ(rejected.err, kFailure);
    EXPECT_EQ(readText(cache), before);

    input.resize(3'000'000, ' ');
    EXPECT_EQ(run(input).status, 1) << "a much larger input is cut off at the limit, not read whole";
}

TEST_F(Bridge, WinsOverEveryOtherFlag)
{
    const auto previews = (home / "out").string();
    // The status line flag comes last here and wins all the same; the folder that was never made
    // shows that no previews were rendered.
    const auto result = run("{}", {"--check-connections", "--render-previews", previews, "--claude-statusline"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kSuccess);
    EXPECT_FALSE(std::filesystem::exists(previews));
}

TEST_F(Bridge, WithoutAHomeDirectoryItFails)
{
    // Called in this process and not through run(), which would give the child a HOME.
    Output out;
    Output err;
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(runClaudeStatusLine(input, out, err, HostPaths{}, &currentInstant), 1);
    ::close(input);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), kFailure);
}

TEST_F(Bridge, WritesIntoXdgDataHome)
{
    const auto data = home / "data";
    // Not through run() either, since XDG_DATA_HOME has to be set beside HOME. It takes the place
    // of ~/.local/share, with the same modes on the folder and the file.
    const auto result = runProcess({meterlyBinary().string(), "--claude-statusline"}, "{}",
        {{"HOME", home.path().string()}, {"XDG_DATA_HOME", data.string()}});
    EXPECT_EQ(result.status, 0);
    struct stat attributes { };
    ASSERT_EQ(::stat((data / "meterly/claude-usage.json").c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((data / "meterly").c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(cache)) << "nothing under ~/.local/share";
}

TEST_F(Bridge, TheTrayApplicationWithoutAGraphicalSessionSaysSo)
{
    // Empty display variables count as unset. QT_QPA_PLATFORM is emptied too, since an inherited
    // platform such as offscreen needs no display.
    const auto result = runProcess({meterlyBinary().string()}, "",
        {{"HOME", home.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "meterly: no graphical session: DISPLAY and WAYLAND_DISPLAY are unset\n");
}

TEST_F(Bridge, ConcurrentWritersNeverLeaveAnUnreadableCache)
{
    const std::string input = readText(test::fixture("statusline-subscription.json"));
    const auto inputPath = home / "input.json";
    test::writeText(inputPath, input);

    // Shared with the reader thread, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> unreadable{0};
    std::thread reader([&] {
        while (!done) {
            // Until the first writer is done there is nothing to read, which is no failure. From
            // then on each load must succeed, so a writer may never expose a half-written file
            // under the final name.
            if (!std::filesystem::exists(cache))
                continue;
            ++reads;
            if (!ClaudeCache::load(cache, ClaudeCache::kApplicationReadLimit))
                ++unreadable;
        }
    });

    const std::string binary = meterlyBinary().string();
    const std::string homeVariable = "HOME=" + home.path().string();
    std::vector<pid_t> children;
    // The children are started without waiting for one another, so that their writes overlap.
    for (int i = 0; i < 50; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Each child opens the input for itself. A shared descriptor would share its offset too,
        // and the first reader would leave nothing for the others.
        posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--claude-statusline"), nullptr};
        // HOME is the whole environment: an inherited XDG_DATA_HOME would send the writes to
        // another cache than the one being read.
        char* envp[] = {const_cast<char*>(homeVariable.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp), 0);
        posix_spawn_file_actions_destroy(&actions);
        children.push_back(pid);
    }
    int failures = 0;
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal counts as failed, as does one with a non-zero exit status.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failures;
    }
    // Set only after the last child has been waited for, so the reader is at work through all the
    // writes.
    done = true;
    reader.join();

    EXPECT_EQ(failures, 0);
    // Without a single read the check for unreadable caches would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(unreadable.load(), 0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(cache.parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"claude-usage.json"}) << "no temporary file is left behind";
}

} // namespace
} // namespace meterly
