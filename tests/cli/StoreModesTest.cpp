#include "FakeTool.h"
#include "Subprocess.h"
#include "TempDir.h"
#include "core/claude/ClaudeCache.h"
#include "core/claude/ClaudeStatusLineSetup.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <regex>
#include <sstream>

namespace meterly {
namespace {

using test::TempDir;

class ModesTest : public ::testing::Test {
protected:
    TempDir home;

    // Standard input is empty here; the modes under test get all they need from the files below
    // HOME.
    test::ProcessResult meterly(const std::string& flag)
    {
        return test::runProcess({test::meterlyBinary().string(), flag}, "", {{"HOME", home.path().string()}});
    }
    // The age is taken off the present time, so 10 gives a record observed ten seconds ago. A
    // padTo of 0 leaves the encoded text alone; another value must exceed its length, since resize
    // would otherwise cut the JSON short. The padding is trailing spaces, which JSON permits.
    void writeCache(double ageSeconds, std::size_t padTo = 0)
    {
        ClaudeCache cache;
        cache.observedAt = currentInstant() - Seconds(ageSeconds);
        cache.fiveHour = ClaudeCache::Window{20, std::nullopt};
        std::string text = cache.encode();
        if (padTo)
            text.resize(padTo, ' ');
        const auto path = ClaudeCache::location(HostPaths{home.path()});
        std::filesystem::create_directories(path.parent_path());
        test::writeText(path, text);
    }
    // Creating the folder matters by itself: while `.claude` exists, Claude is listed as installed
    // even without its program.
    void writeSettings(const std::string& text)
    {
        std::filesystem::create_directories(home / ".claude");
        test::writeText(home / ".claude/settings.json", text);
    }
};

TEST_F(ModesTest, CheckConnectionsReportsEverySourceInItsOrder)
{
    test::writeLauncher(home / ".local/bin/codex", test::fakeProgram("fake_codex"), {});
    writeSettings("{}");
    // An empty folder of this name is enough for the app to be listed.
    std::filesystem::create_directories(home / "Applications/Grok.app");
    writeCache(10, 20'000); // larger than the store would read
    test::writeLauncher(home / ".local/bin/copilot", test::fakeProgram("fake_copilot"), {});
    const auto result = meterly("--check-connections");
    EXPECT_EQ(result.status, 0);
    // The two orders differ: the first line lists Claude before GrokBot, while the detail lines
    // put GrokBot first.
    EXPECT_EQ(result.out,
        "Installed providers: ChatGPT, Claude, GrokBot, Copilot\n"
        "ChatGPT: ChatGPT; five-hour available: true; weekly available: true\n"
        "GrokBot · No usage data\n"
        "Claude: Claude Code · status line\n"
        "Copilot: Copilot CLI; monthly available: true\n");
    EXPECT_EQ(result.err, "");

    // 1000 s is beyond the 900 s a record stays fresh, so it still decodes but is reported as not
    // recent.
    writeCache(1000);
    test::writeLauncher(
        home / ".local/bin/codex", test::fakeProgram("fake_codex"), {"--account", R"({"account":{"type":"apiKey"}})"});
    // Without the folder both the name in the list and the detail line go away.
    std::filesystem::remove_all(home / "Applications");
    test::writeLauncher(home / ".local/bin/copilot", test::fakeProgram("fake_copilot"), {"--state", "signed-out"});
    EXPECT_EQ(meterly("--check-connections").out,
        "Installed providers: ChatGPT, Claude, Copilot\n"
        "ChatGPT: ChatGPT sign-in required · API quotas differ; five-hour available: false; weekly available: false\n"
        "Claude: No recent Claude data · use Claude Code to update\n"
        "Copilot: Not signed in · run copilot login; monthly available: false\n");
    std::filesystem::remove(home / ".local/bin/copilot");

    // The settings are still `{}`, so with the cache gone the answer turns from old data to a
    // bridge that is not connected.
    std::filesystem::remove(ClaudeCache::location(HostPaths{home.path()}));
    std::filesystem::remove(home / ".local/bin/codex");
    EXPECT_EQ(
        meterly("--check-connections").out, "Installed providers: Claude\nClaude: status line bridge not connected\n");
    // With nothing installed the list is empty but its label and the space after it are still
    // printed, and the status stays 0.
    std::filesystem::remove_all(home / ".claude");
    const auto none = meterly("--check-connections");
    EXPECT_EQ(none.out, "Installed providers: \n");
    EXPECT_EQ(none.status, 0);
}

TEST_F(ModesTest, CheckConnectionsWithTheRealCodexSignedOut)
{
    const char* peers = std::getenv("METERLY_PEERS_DIR");
    // A path cannot be built from a null pointer, hence the empty string when the variable is
    // unset.
    const std::filesystem::path codex = std::filesystem::path(peers ? peers : "") / "node_modules/.bin/codex";
    // The pointer is tested as well, because without the variable the path is relative and could
    // match something in the current directory.
    if (!peers || !std::filesystem::exists(codex))
        GTEST_SKIP() << "the Codex CLI is not installed at " << codex;
    std::filesystem::create_directories(home / ".local/bin");
    // `canonical` follows the `.bin` entry to the real file, so the home gets a link straight to
    // it.
    std::filesystem::create_symlink(std::filesystem::canonical(codex), home / ".local/bin/codex");
    const auto result = meterly("--check-connections");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
        "Installed providers: ChatGPT\n"
        "ChatGPT: Sign in with Codex; five-hour available: false; weekly available: false\n");
}

TEST_F(ModesTest, ConnectAndDisconnectFromTheCommandLine)
{
    // A command of the user's own makes connect write a wrapper script, which the first message
    // and the script check below rely on.
    writeSettings(R"({"statusLine":{"type":"command","command":"~/bin/mine.sh"}})");
    const auto connected = meterly("--connect-claude");
    EXPECT_EQ(connected.status, 0) << connected.err;
    // The name carries the wall-clock time, so it is matched by pattern. The optional `-1`, `-2`
    // and so on appears when a backup of the same second already exists.
    EXPECT_TRUE(std::regex_match(connected.out,
        std::regex(R"(Connected\. Your own status line still shows in Claude Code\. )"
                   R"(Backup: ~/\.claude/settings\.json\.meterly-backup-\d{8}-\d{6}(-\d+)?\n)")))
        << connected.out;
    EXPECT_EQ(connected.err, "");
    const std::string script = test::readText(home / ".local/share/meterly/claude-statusline.sh");
    // The script is expected to name the executable by its resolved path, so the test resolves
    // links before comparing.
    EXPECT_NE(script.find("'" + std::filesystem::canonical(test::meterlyBinary()).string() + "' --claude-statusline"),
        std::string::npos)
        << "the wrapper runs this very executable";

    const auto disconnected = meterly("--disconnect-claude");
    EXPECT_EQ(disconnected.status, 0);
    EXPECT_TRUE(std::regex_match(disconnected.out,
        std::regex(
            R"(Disconnected\. Claude Code settings restored\. Backup: ~/\.claude/settings\.json\.meterly-backup-\d{8}-\d{6}(-\d+)?\n)")))
        << disconnected.out;
    // Compared as parsed JSON, because a rewrite may change white space and member order.
    EXPECT_EQ(nlohmann::json::parse(test::readText(home / ".claude/settings.json")),
        nlohmann::json::parse(R"({"statusLine":{"type":"command","command":"~/bin/mine.sh"}})"));

    // The settings now hold the user's own command, so a second disconnect is refused, with the
    // reason on standard error alone.
    const auto again = meterly("--disconnect-claude");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Claude Code is not connected to Meterly.\n");

    writeSettings("{");
    const auto broken = meterly("--connect-claude");
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "~/.claude/settings.json is not valid JSON. Nothing was changed.\n");
    EXPECT_EQ(test::readText(home / ".claude/settings.json"), "{");

    std::filesystem::remove_all(home / ".claude");
    const auto direct = meterly("--connect-claude");
    EXPECT_EQ(direct.status, 1) << "no Claude Code here";
    EXPECT_EQ(direct.err, "Install Claude Code first.\n");
}

// A second Claude Code folder: connecting and disconnecting it leaves the
// default one byte for byte; its wrapper and its bridge keep its own cache.
TEST_F(ModesTest, ASecondClaudeAccountIsConnectedOnItsOwn)
{
    const std::string mine = R"({"statusLine":{"type":"command","command":"~/bin/mine.sh"}})";
    writeSettings(mine);
    const std::filesystem::path work = home / "claude-work";
    std::filesystem::create_directories(work);
    test::writeText(work / "settings.json", R"({"statusLine":{"type":"command","command":"~/bin/work.sh"}})");
    test::writeText(work / ".claude.json", R"({"oauthAccount":{"emailAddress":"bo@work.example"}})");
    std::filesystem::create_directories(home / ".config/meterly");
    test::writeText(home / ".config/meterly/settings.json",
        R"({"accounts":[{"provider":"claude","folder":")" + work.string() + R"(","label":"work"}]})");
    const std::map<std::string, std::string> environment{{"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()}, {"XDG_DATA_HOME", (home / ".local/share").string()}};
    auto run = [&](std::vector<std::string> arguments, const std::string& input = "",
                   std::map<std::string, std::string> more = {}) {
        arguments.insert(arguments.begin(), test::meterlyBinary().string());
        more.insert(environment.begin(), environment.end());
        return test::runProcess(arguments, input, more);
    };

    const auto connected = run({"--connect-claude", "--account", "work"});
    ASSERT_EQ(connected.status, 0) << connected.err;
    EXPECT_EQ(test::readText(home / ".claude/settings.json"), mine);
    const HostPaths paths{home.path()};
    const Account account{"work", work};
    const std::filesystem::path script = ClaudeStatusLineSetup::make(paths, "", account).scriptPath();
    EXPECT_EQ(nlohmann::json::parse(test::readText(work / "settings.json"))["statusLine"]["command"],
        shellQuote(script.string()));
    EXPECT_NE(test::readText(script).find("CLAUDE_CONFIG_DIR='" + work.string() + "' "), std::string::npos);

    // The wrapper feeds the account's cache even where Claude Code did not pass its folder on.
    const std::string input = R"({"rate_limits":{"five_hour":{"used_percentage":30,"resets_at":4102444800}}})";
    std::filesystem::create_directories(home / "bin");
    test::writeText(home / "bin/work.sh", "#!/bin/sh\necho work line\n");
    std::filesystem::permissions(home / "bin/work.sh", std::filesystem::perms::owner_all);
    const auto wrapped = test::runProcess({script.string()}, input, environment);
    EXPECT_EQ(wrapped.status, 0) << wrapped.err;
    EXPECT_EQ(wrapped.out, "work line\n");
    EXPECT_TRUE(ClaudeCache::load(ClaudeCache::location(paths, account), std::nullopt));
    EXPECT_FALSE(std::filesystem::exists(ClaudeCache::location(paths)));
    // The bridge keys the cache by the folder it inherits; the default folder is the default account.
    ASSERT_EQ(run({"--claude-statusline"}, input, {{"CLAUDE_CONFIG_DIR", (home / ".claude/").string()}}).status, 0);
    EXPECT_TRUE(ClaudeCache::load(ClaudeCache::location(paths), std::nullopt));
    EXPECT_EQ(ClaudeCache::location(paths, account).parent_path(), ClaudeCache::location(paths).parent_path());

    const auto status = run({"--status"});
    EXPECT_NE(status.out.find("Claude work: Claude Code · status line · five-hour 70% left"), std::string::npos)
        << status.out;

    const auto disconnected = run({"--disconnect-claude", "--account", work.string()});
    EXPECT_EQ(disconnected.status, 0) << disconnected.err;
    EXPECT_EQ(nlohmann::json::parse(test::readText(work / "settings.json")),
        nlohmann::json::parse(R"({"statusLine":{"type":"command","command":"~/bin/work.sh"}})"));
    EXPECT_EQ(test::readText(home / ".claude/settings.json"), mine);

    const auto unknown = run({"--connect-claude", "--account", "home"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "meterly: --account names no Claude account of meterly --accounts: \"home\"\n");
}

// The cache is judged when the Claude line is written, not when the check
// began: the Codex read before it can take seconds.
TEST_F(ModesTest, CheckConnectionsJudgesTheCacheWhenItGetsToIt)
{
    test::writeLauncher(home / ".local/bin/codex", test::fakeProgram("fake_codex"), {"--delay-ms", "700"});
    writeSettings("{}");
    // 899.5 s plus the 0.7 s delay is 900.2 s, past the 900 s limit, whereas a verdict taken at
    // the start would be fresh.
    writeCache(899.5); // fresh for half a second more, stale by the time the Codex read is done
    const auto result = meterly("--check-connections");
    EXPECT_EQ(result.out,
        "Installed providers: ChatGPT, Claude\n"
        "ChatGPT: ChatGPT; five-hour available: true; weekly available: true\n"
        "Claude: No recent Claude data · use Claude Code to update\n");
}

// Claude Code's settings, their backups and the wrapper script are on disk
// before they count as written (file, then folder); the cache, rewritten at
// every status-line update, is not flushed.
TEST_F(ModesTest, SettingsWritesReachTheDiskTheCacheDoesNot)
{
    // A missing tool fails the test rather than skipping it, so the check cannot drop out
    // unnoticed.
    if (!std::filesystem::exists("/usr/bin/strace"))
        GTEST_FAIL() << "strace is needed (scripts/setup-debian.sh installs it)";
    writeSettings(R"({"statusLine":{"command":"~/bin/mine.sh"}})");
    const auto log = home / "trace";
    // Runs one flag under strace and returns its successful calls in order, each cut down to the
    // call's name plus a label for the file it renames to.
    auto traced = [&](const std::string& flag, const std::string& input) {
        std::filesystem::remove(log);
        const auto result = test::runProcess(
            {"/usr/bin/strace", "-f", "-qq", "-o", log.string(), "-e",
                "trace=fsync,fdatasync,rename,renameat,renameat2,link,linkat", test::meterlyBinary().string(), flag},
            // LeakSanitizer cannot run under ptrace (in the sanitizer build).
            input, {{"HOME", home.path().string()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> calls;
        std::istringstream lines(test::readText(log));
        for (std::string line; std::getline(lines, line);) {
            // Failed calls end in an error and exit notices in `+++`, so neither is counted.
            if (!std::regex_search(line, std::regex(R"(\)\s+= 0$)")))
                continue;
            // With `-f` the lines begin with a process id. `4321 rename("/a", "/b/settings.json")
            // = 0` thus becomes "rename", and then "rename settings".
            const std::size_t start = line.find_first_not_of("0123456789 ");
            std::string call = line.substr(start, line.find('(', start) - start);
            // Which variant the library uses does not matter, so all of them count as one name.
            if (call.rfind("rename", 0) == 0)
                call = "rename";
            // The closing quote keeps backup names, which go on after `settings.json`, from
            // matching. An fsync shows just a descriptor and so gets no label.
            if (line.find("/settings.json\"") != std::string::npos)
                call += " settings";
            else if (line.find("/claude-statusline.sh\"") != std::string::npos)
                call += " script";
            calls.push_back(call);
        }
        return calls;
    };
    const std::vector<std::string> connect = traced("--connect-claude", "");
    // script: file, rename, folder; backup: file, folder; settings: file, rename, folder
    const std::vector<std::string> expected
        = {"fsync", "rename script", "fsync", "fsync", "fsync", "fsync", "rename settings", "fsync"};
    EXPECT_EQ(connect, expected);
    const std::vector<std::string> bridge = traced("--claude-statusline", "{}");
    // The cache is still replaced by a rename, so readers see a whole record; its name has no
    // label above.
    EXPECT_EQ(bridge, std::vector<std::string>{"rename"});
}

} // namespace
} // namespace meterly
