/*
 * Tests the record that carries Claude quota from status-line input to the application: decoding
 * the input, encoding and decoding the file, turning it into a usage state, and storing and
 * loading it on disk. The decoding and state tests work on values alone, with times set against a
 * fixed instant. The store tests write real files under a temporary home, where refused input or a
 * failed write must leave the earlier record as it was and no other file beside it.
 */
#include "core/claude/ClaudeCache.h"

#include "Subprocess.h"
#include "TempDir.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <vector>

namespace meterly {
namespace {

using test::permissions;
using test::readText;
using test::TempDir;
using test::writeText;
using Window = ClaudeCache::Window;

// The fixed present for ages and resets; for example, the reset 1797407659 used below lies 7659 s
// after it.
const Instant kNow = instantFromUnixSeconds(1'797'400'000);

TEST(ClaudeCacheInput, DecodesOnlyTheQuotaMembers)
{
    // An expected nullopt means the whole input is refused. An empty `Input` means it was accepted
    // but carries no quota, which a store then records.
    struct Case {
        const char* name;
        std::string text;
        std::optional<ClaudeCache::Input> expected;
    };
    using Limits = ClaudeCache::Limits;
    // Absent and null members count the same, and a wrong type in a member that is read refuses
    // the whole input. Members nobody reads may hold anything that is valid JSON, even a number no
    // double can hold. The explicit length 10 keeps the NUL in the text: 2 bytes of JSON, the NUL
    // and 7 letters.
    const std::vector<Case> cases = {
        {"empty object", "{}", ClaudeCache::Input{}},
        {"rate_limits null", R"({"rate_limits":null})", ClaudeCache::Input{}},
        {"both windows", R"({"rate_limits":{"five_hour":{"used_percentage":42.7,"resets_at":1797407659},
                             "seven_day":{"used_percentage":17,"resets_at":1797654000}}})",
            ClaudeCache::Input{Limits{Window{42.7, 1797407659}, Window{17, 1797654000}}}},
        {"five-hour only", R"({"rate_limits":{"five_hour":{"used_percentage":5}}})",
            ClaudeCache::Input{Limits{Window{5, std::nullopt}, std::nullopt}}},
        {"null members are absent",
            R"({"rate_limits":{"five_hour":{"used_percentage":null,"resets_at":7},"seven_day":null}})",
            ClaudeCache::Input{Limits{Window{std::nullopt, 7}, std::nullopt}}},
        {"out-of-range values are stored as they came", R"({"rate_limits":{"five_hour":{"used_percentage":-3}}})",
            ClaudeCache::Input{Limits{Window{-3, std::nullopt}, std::nullopt}}},
        {"unknown members of any type are ignored",
            R"({"model":5,"rate_limits":{"extra":[1],"five_hour":{"used_percentage":1,"x":"y"}},"cost":"free"})",
            ClaudeCache::Input{Limits{Window{1, std::nullopt}, std::nullopt}}},
        {"surrounding white space", " \n\t{} \n", ClaudeCache::Input{}},
        {"empty input", "", std::nullopt},
        {"not JSON", "rate_limits", std::nullopt},
        {"truncated", R"({"rate_limits":{"five_hour":)", std::nullopt},
        {"trailing text", "{} {}", std::nullopt},
        {"top level array", "[]", std::nullopt},
        {"top level number", "42", std::nullopt},
        {"percentage as a string", R"({"rate_limits":{"five_hour":{"used_percentage":"42"}}})", std::nullopt},
        {"reset as a boolean", R"({"rate_limits":{"seven_day":{"resets_at":true}}})", std::nullopt},
        {"rate_limits as an array", R"({"rate_limits":[]})", std::nullopt},
        {"window as a number", R"({"rate_limits":{"five_hour":3}})", std::nullopt},
        {"number too large for a double", R"({"rate_limits":{"five_hour":{"used_percentage":1e400}}})", std::nullopt},
        {"number too large for a double where nobody reads",
            R"({"cost":{"total_cost_usd":1e400},"rate_limits":{"five_hour":{"used_percentage":5,"x":[-2e999]}}})",
            ClaudeCache::Input{Limits{Window{5, std::nullopt}, std::nullopt}}},
        {"NUL after the document", std::string("{}\0garbage", 10), std::nullopt},
        {"NUL inside a string", std::string(R"({"model":"a\0b"})", 16), std::nullopt},
        {"nested deeper than any status line", std::string(300, '[') + std::string(300, ']'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeCache::decodeInput(c.text), c.expected);
    }
}

// Unlike the input, a file must have a numeric `observedAt`, since without it the age of the
// windows is unknown. The windows themselves may be missing or null.
TEST(ClaudeCacheFile, DecodeFollowsTheJsonRules)
{
    struct Case {
        const char* name;
        std::string text;
        std::optional<ClaudeCache> expected;
    };
    // Counted from the start of 2001 in UTC, so this is Unix time 1796307200.5. A half is exact in
    // binary, which lets the instants be compared for equality.
    const Instant observed = instantFromReferenceSeconds(818'000'000.5);
    const std::vector<Case> cases = {
        {"observedAt only", R"({"observedAt":818000000.5})", ClaudeCache{observed, std::nullopt, std::nullopt}},
        {"windows in any order with unknown members",
            R"({"sevenDay":{"resets_at":9},"note":"x","fiveHour":{"used_percentage":1},"observedAt":818000000.5})",
            ClaudeCache{observed, Window{1, std::nullopt}, Window{std::nullopt, 9}}},
        {"null window", R"({"observedAt":818000000.5,"fiveHour":null})",
            ClaudeCache{observed, std::nullopt, std::nullopt}},
        {"observedAt missing", R"({"fiveHour":{"used_percentage":1}})", std::nullopt},
        {"observedAt null", R"({"observedAt":null})", std::nullopt},
        {"observedAt as a date string", R"({"observedAt":"2026-12-16T06:00:00Z"})", std::nullopt},
        {"one malformed member spoils the file", R"({"observedAt":1,"fiveHour":{"used_percentage":"42"}})",
            std::nullopt},
        {"not an object", "[1]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeCache::decode(c.text), c.expected);
    }
}

// The file counts seconds from 2001, which is 978307200 in Unix time; the first case adds 10.25 to
// that and must read 10.25. The windows' `resets_at` values stay in Unix time.
TEST(ClaudeCacheFile, EncodesCompactlyInTheReferenceEpoch)
{
    const ClaudeCache bare{instantFromUnixSeconds(978'307'200 + 10.25), std::nullopt, std::nullopt};
    EXPECT_EQ(bare.encode(), R"({"observedAt":10.25})");

    const ClaudeCache full{kNow, Window{42.5, std::nullopt}, Window{17, 1797654000}};
    const std::string text = full.encode();
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    // The first and last occurrence coincide when the name is written once. They would also
    // coincide if it were absent, which the decode below rules out.
    EXPECT_EQ(text.find("resets_at"), text.rfind("resets_at")) << "a reset the window lacks is not written";
    EXPECT_EQ(ClaudeCache::decode(text), full);
}

// Both bounds belong to the fresh range: 900 s old and 60 s ahead still count. The allowance ahead
// covers a clock that was set back a little after the record was written.
TEST(ClaudeCacheState, FreshnessBounds)
{
    const Window usable{10, std::nullopt};
    struct Case {
        const char* name;
        double age;
        bool fresh;
    };
    // Every ordered comparison with NaN is false, so the last case holds only if freshness is
    // tested as lying inside the range; a test for lying outside would let it through.
    const std::vector<Case> cases = {
        {"just written", 0, true},
        {"exactly 900 s old", 900, true},
        {"900.001 s old", 900.001, false},
        {"exactly 60 s ahead", -60, true},
        {"60.001 s ahead", -60.001, false},
        {"a day old", 86'400, false},
        {"not a number", NAN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The window is usable in each case, so age alone decides the result. A negative age puts
        // the observation after `kNow`.
        const ClaudeCache cache{kNow - Seconds(c.age), usable, std::nullopt};
        const UsageState state = cache.usageState(kNow);
        if (c.fresh) {
            EXPECT_EQ(state.kind(), UsageState::Kind::live);
        } else {
            EXPECT_EQ(state, UsageState::unavailable("No recent Claude data · use Claude Code to update"));
        }
    }
}

// Used percentages become remaining ones: 42.7 used gives 57.3 left. A window that cannot be used
// is dropped by itself, and the state is unavailable only when neither is left.
TEST(ClaudeCacheState, WindowsBecomeTheSnapshot)
{
    const double now = unixSeconds(kNow);
    const Instant observed = kNow - Seconds(30);
    // A reset of 0 is taken as no reset time, not as one long past, so this window still counts
    // with 83 left.
    const ClaudeCache both{observed, Window{42.7, now + 600}, Window{17, 0}};
    EXPECT_EQ(both.usageState(kNow),
        UsageState::live({FuelWindow{100 - 42.7, kNow + Seconds(600)}, FuelWindow{83, std::nullopt}, observed,
            "Claude Code · status line"}));

    // A reset exactly at the present has happened, so the weekly window is dropped; one second
    // later still counts, even with nothing left.
    const ClaudeCache weeklyRolledOver{observed, Window{100, now + 1}, Window{10, now}};
    EXPECT_EQ(weeklyRolledOver.usageState(kNow),
        UsageState::live({FuelWindow{0, kNow + Seconds(1)}, std::nullopt, observed, "Claude Code · status line"}));

    // No windows, a past reset, percentages outside 0 to 100 and a missing percentage all end in
    // the same message.
    const UsageState none = UsageState::unavailable("Claude has not reported quota");
    EXPECT_EQ((ClaudeCache{observed, std::nullopt, std::nullopt}.usageState(kNow)), none);
    EXPECT_EQ((ClaudeCache{observed, Window{10, now - 1}, std::nullopt}.usageState(kNow)), none);
    EXPECT_EQ((ClaudeCache{observed, Window{100.5, now + 60}, Window{-1, now + 60}}.usageState(kNow)), none);
    EXPECT_EQ((ClaudeCache{observed, Window{std::nullopt, now + 60}, std::nullopt}.usageState(kNow)), none);
}

// The paths are derived from `home` and from each other, so the declaration order is also the
// order they need.
class ClaudeCacheStore : public ::testing::Test {
protected:
    TempDir home;
    std::filesystem::path path = ClaudeCache::location(HostPaths{home.path()});
    std::filesystem::path directory = path.parent_path();
};

TEST_F(ClaudeCacheStore, CreatesPrivateDirectoriesAndFile)
{
    // A mask of 022 would by itself give folders 0755 and files 0644, so the stricter modes below
    // must come from the store. The mask belongs to the whole process and is restored before the
    // first assertion, which may leave the test.
    const mode_t saved = ::umask(022);
    const auto failure = ClaudeCache::storeStatusLine(
        R"({"rate_limits":{"five_hour":{"used_percentage":42.7,"resets_at":1797407659}}})", path, kNow);
    ::umask(saved);
    ASSERT_EQ(failure, std::nullopt);
    EXPECT_EQ(path, home / ".local/share/meterly/claude-usage.json");
    EXPECT_EQ(permissions(home / ".local"), 0700u);
    EXPECT_EQ(permissions(home / ".local/share"), 0700u);
    EXPECT_EQ(permissions(directory), 0700u);
    EXPECT_EQ(permissions(path), 0600u);
    EXPECT_EQ(ClaudeCache::load(path, ClaudeCache::kApplicationReadLimit),
        (ClaudeCache{kNow, Window{42.7, 1797407659}, std::nullopt}));
    // The sole entry, so no temporary file is left behind.
    EXPECT_EQ(test::entries(directory), std::vector<std::string>{"claude-usage.json"});
}

// The private mode is for folders the store creates; one that exists may have been opened up on
// purpose and keeps its mode.
TEST_F(ClaudeCacheStore, KeepsAnExistingDirectoryAsItIs)
{
    std::filesystem::create_directories(directory);
    ::chmod(directory.c_str(), 0755);
    ASSERT_EQ(ClaudeCache::storeStatusLine("{}", path, kNow), std::nullopt);
    EXPECT_EQ(permissions(directory), 0755u);
}

// A store replaces the record as a whole and does not merge. If the earlier weekly window
// survived, it would look freshly observed under the new time.
TEST_F(ClaudeCacheStore, InputWithoutQuotaReplacesEarlierWindows)
{
    ASSERT_EQ(ClaudeCache::storeStatusLine(R"({"rate_limits":{"seven_day":{"used_percentage":3}}})", path, kNow),
        std::nullopt);
    ASSERT_EQ(ClaudeCache::storeStatusLine(R"({"rate_limits":null})", path, kNow + Seconds(5)), std::nullopt);
    EXPECT_EQ(readText(path), ClaudeCache({kNow + Seconds(5), std::nullopt, std::nullopt}).encode());
    // A nullopt limit reads a file of any size.
    EXPECT_EQ(ClaudeCache::load(path, std::nullopt)->usageState(kNow + Seconds(5)),
        UsageState::unavailable("Claude has not reported quota"));
}

TEST_F(ClaudeCacheStore, RejectedInputLeavesTheOldCache)
{
    ASSERT_EQ(ClaudeCache::storeStatusLine("{}", path, kNow), std::nullopt);
    const std::string before = readText(path);
    using Failure = ClaudeCache::StoreFailure;
    // The time is a second later than in the stored record, so a write made by mistake would show
    // up in the text.
    EXPECT_EQ(ClaudeCache::storeStatusLine("", path, kNow + Seconds(1)), Failure::invalidInput);
    EXPECT_EQ(ClaudeCache::storeStatusLine(
                  R"({"rate_limits":{"five_hour":{"used_percentage":"42"}}})", path, kNow + Seconds(1)),
        Failure::invalidInput);
    EXPECT_EQ(readText(path), before);
    EXPECT_EQ(test::entries(directory), std::vector<std::string>{"claude-usage.json"});
}

// The limit is inclusive: 1048576 bytes are accepted and one more is refused. Spaces after `{}`
// keep the JSON valid, so size is the only ground for refusal.
TEST_F(ClaudeCacheStore, SizeLimitIsOneMebibyte)
{
    std::string atLimit = "{}";
    atLimit.resize(ClaudeCache::kInputLimit, ' ');
    EXPECT_EQ(ClaudeCache::storeStatusLine(atLimit, path, kNow), std::nullopt);
    const std::string before = readText(path);
    EXPECT_EQ(
        ClaudeCache::storeStatusLine(atLimit + " ", path, kNow + Seconds(1)), ClaudeCache::StoreFailure::inputTooLarge);
    EXPECT_EQ(readText(path), before);
}

TEST_F(ClaudeCacheStore, FailedWriteLeavesTheOldCacheAndNoTemporaryFile)
{
    ASSERT_EQ(ClaudeCache::storeStatusLine("{}", path, kNow), std::nullopt);
    const std::string before = readText(path);

    // Root can write anywhere, so the write is made to fail by a file-size
    // limit smaller than the record, in a child so the limit stays there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Exceeding the limit raises SIGXFSZ, which would kill the child. Once it is ignored, the
    // write fails with an error instead and the store can report it.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Eight bytes do not even hold the record's first member name, so the write cannot
        // complete.
        const struct rlimit limit {
            8, 8
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The result is passed on as the exit status, 0 for the expected failure. `_exit` skips
        // exit handlers and the output buffers copied from the parent, which would otherwise run
        // or print twice.
        const auto failure = ClaudeCache::storeStatusLine(
            R"({"rate_limits":{"five_hour":{"used_percentage":42.7,"resets_at":1797407659}}})", path, kNow);
        ::_exit(failure == ClaudeCache::StoreFailure::fileSystem ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readText(path), before);
    EXPECT_EQ(test::entries(directory), std::vector<std::string>{"claude-usage.json"});
}

// A plain file where a folder is needed stops directory creation for root as well, so this case
// needs no child process. The file in the way must survive.
TEST_F(ClaudeCacheStore, UnwritableLocationFails)
{
    writeText(home / ".local", "a file where a directory belongs");
    EXPECT_EQ(ClaudeCache::storeStatusLine("{}", path, kNow), ClaudeCache::StoreFailure::fileSystem);
    EXPECT_EQ(readText(home / ".local"), "a file where a directory belongs");
}

TEST_F(ClaudeCacheStore, LoadChecksTheSizeLimit)
{
    std::filesystem::create_directories(directory);
    EXPECT_EQ(ClaudeCache::load(path, ClaudeCache::kApplicationReadLimit), std::nullopt) << "missing file";

    const std::string record = R"({"observedAt":818000000})";
    // One size at the limit, one a byte over and one well over: 16384 loads and 16385 does not,
    // while without a limit all three do.
    for (std::uintmax_t size : {std::uintmax_t{16'384}, std::uintmax_t{16'385}, std::uintmax_t{20'000}}) {
        SCOPED_TRACE(size);
        std::string padded = record;
        padded.resize(size, ' ');
        writeText(path, padded);
        EXPECT_EQ(ClaudeCache::load(path, ClaudeCache::kApplicationReadLimit).has_value(), size <= 16'384);
        EXPECT_TRUE(ClaudeCache::load(path, std::nullopt).has_value());
    }

    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(ClaudeCache::load(path, std::nullopt), std::nullopt) << "a FIFO must not block the reader";
}

} // namespace
} // namespace meterly
