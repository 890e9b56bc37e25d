/*
 * Tests how the status-line bridge is put into Claude Code's settings and taken out again, on real
 * files under a temporary home and root. Connecting makes the settings run the bridge directly,
 * or, when the user already has a command, a wrapper script that feeds both and stores that
 * command. Disconnecting reads the command back from the script, restores it and deletes the
 * script. Status is worked out from the files themselves, so tests arrange settings and script
 * first and then ask. Refusals must come before any backup, script or settings write.
 */
#include "core/claude/ClaudeStatusLineSetup.h"

#include "Subprocess.h"
#include "TempDir.h"
#include "core/claude/ClaudeCache.h"
#include "core/model/Text.h"
#include "core/store/FuelStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <random>

namespace meterly {
namespace {

using json = nlohmann::json;
using test::permissions;
using test::readText;
using test::TempDir;
using test::writeText;
using Status = ClaudeStatusLineSetup::Status;
using SetupError = ClaudeStatusLineSetup::SetupError;

// Need not exist: the tests that use it look at the command texts and never run them.
const std::string kExecutable = "/opt/meterly/bin/meterly";
// 2026-12-16 06:30:05 UTC; the tests run with TZ=UTC.
const Instant kNow = instantFromUnixSeconds(1'797'402'605.25);

// Two separate folders stand for the user's home and for `/`. Without the second, a `claude`
// program installed on the machine running the tests would change the results.
class SetupTest : public ::testing::Test {
protected:
    TempDir home;
    TempDir root;

    // Builds a new value on each call, so `claudeCLIFound` reflects the files as they are at that
    // moment.
    ClaudeStatusLineSetup setup(const std::string& executable = kExecutable) const
    {
        return ClaudeStatusLineSetup::make(HostPaths{home.path(), root.path()}, executable);
    }
    std::filesystem::path settings() const { return home / ".claude/settings.json"; }
    // The folder alone makes Claude Code count as present, so tests that call this need not
    // install the program.
    void writeSettings(const std::string& text) const
    {
        std::filesystem::create_directories(home / ".claude");
        writeText(settings(), text);
    }
    void writeSettingsJson(const json& value) const { writeSettings(value.dump()); }
    json readSettings() const { return json::parse(readText(settings())); }
    // The executable bit is what counts; the content is never run.
    void installClaude() const
    {
        std::filesystem::create_directories(home / ".local/bin");
        writeText(home / ".local/bin/claude", "#!/bin/sh\n");
        ::chmod((home / ".local/bin/claude").c_str(), 0755);
    }
};

// Commands are single-quoted for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so `o'neil` turns into `'o'\''neil'`.
TEST_F(SetupTest, LocationsAndCommandTexts)
{
    const auto value = setup();
    EXPECT_EQ(value.claudeDirectory, home / ".claude");
    EXPECT_EQ(value.supportDirectory, home / ".local/share/meterly");
    EXPECT_EQ(value.scriptPath(), home / ".local/share/meterly/claude-statusline.sh");
    EXPECT_EQ(value.legacyScriptPath(), home / "Library/Application Support/Meterly/claude-statusline.sh");
    EXPECT_EQ(value.bridgeCommand(), "'/opt/meterly/bin/meterly' --claude-statusline");
    EXPECT_EQ(value.scriptCommand(), "'" + value.scriptPath().string() + "'");
    EXPECT_EQ(setup("/Users/o'neil/Meterly").bridgeCommand(), "'/Users/o'\\''neil/Meterly' --claude-statusline");
    // An empty string still needs its quotes, or the shell would see no argument at all.
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellQuote("a'b\"$c"), "'a'\\''b\"$c'");
}

TEST_F(SetupTest, ClaudeProgramCandidates)
{
    // Each place is tried alone and cleared again, so a hit can come from that one candidate only.
    const std::vector<std::filesystem::path> candidates
        = {root / "opt/homebrew/bin/claude", root / "usr/local/bin/claude", home / ".local/bin/claude",
            home / ".claude/local/claude", home / ".npm-global/bin/claude"};
    EXPECT_FALSE(setup().claudeCLIFound);
    for (const auto& candidate : candidates) {
        SCOPED_TRACE(candidate);
        std::filesystem::create_directories(candidate.parent_path());
        writeText(candidate, "#!/bin/sh\n");
        ::chmod(candidate.c_str(), 0644);
        // The file exists with mode 0644 here; presence without the executable bit is not enough.
        EXPECT_FALSE(setup().claudeCLIFound) << "not executable";
        ::chmod(candidate.c_str(), 0755);
        EXPECT_TRUE(setup().claudeCLIFound);
        std::filesystem::remove(candidate);
    }
}

// A status is connected only if the command leads to this very executable, directly or through the
// script. Any other copy's bridge counts as not connected, and a foreign command as another status
// line.
TEST_F(SetupTest, StatusRules)
{
    const auto value = setup();
    const std::string bridge = value.bridgeCommand();
    const std::string script = value.scriptCommand();
    struct Case {
        const char* name;
        // Runs inside the loop, after the clean-up, not when the table is built.
        std::function<void()> arrange;
        Status expected;
        bool withClaude = true; // the `claude` program is installed first
    };
    // Takes a JSON value rather than a string so that a case can pass a number as the command.
    auto command = [this](const json& commandValue) {
        writeSettingsJson(json{{"statusLine", {{"type", "command"}, {"command", commandValue}}}});
    };
    // Blank text counts as an empty settings file, while anything else that is not a JSON object
    // is unreadable. The "unreadable file" case puts a folder in its place, because root could
    // read a file whatever its mode.
    const std::vector<Case> cases = {
        {"neither program nor folder", [] {}, Status::claudeCodeMissing, false},
        {"settings elsewhere do not count",
            [&] {
                std::filesystem::create_directories(root / "etc/claude");
                writeText(root / "etc/claude/settings.json", "{}");
            },
            Status::claudeCodeMissing, false},
        {"folder without settings", [&] { std::filesystem::create_directories(home / ".claude"); },
            Status::notConnected, false},
        {"program without folder", [&] { installClaude(); }, Status::notConnected},
        {"blank settings", [&] { writeSettings(" \t\r\n \n"); }, Status::notConnected},
        {"empty object", [&] { writeSettings("{}"); }, Status::notConnected},
        {"array", [&] { writeSettings("[]"); }, Status::unreadableSettings},
        {"truncated JSON", [&] { writeSettings("{"); }, Status::unreadableSettings},
        {"fragment", [&] { writeSettings("42"); }, Status::unreadableSettings},
        {"unreadable file", [&] { std::filesystem::create_directories(settings()); }, Status::unreadableSettings},
        {"dangling link counts as no file",
            [&] {
                std::filesystem::create_directories(home / ".claude");
                std::filesystem::create_symlink(home / "nowhere.json", settings());
            },
            Status::notConnected},
        {"empty command", [&] { command(""); }, Status::notConnected},
        {"numeric command", [&] { command(42); }, Status::notConnected},
        {"status line a string", [&] { writeSettings(R"({"statusLine":"x"})"); }, Status::notConnected},
        {"bridge command whatever the type",
            [&] {
                writeSettingsJson(json{{"statusLine", {{"type", "weird"}, {"command", bridge}}}});
            },
            Status::connected},
        {"bridge command with trailing spaces", [&] { command(bridge + "  "); }, Status::otherStatusLine},
        {"script command, script missing", [&] { command(script); }, Status::notConnected},
        {"script command, own script",
            [&] {
                // The settings name the same script path in this case and the next. What differs
                // is the executable written inside the script, so status has to read the script
                // too.
                command(script);
                ASSERT_FALSE(value.writeScript("~/bin/status.sh"));
            },
            Status::connected},
        {"script command, another copy's script",
            [&] {
                command(script);
                ASSERT_FALSE(setup("/elsewhere/meterly").writeScript("~/bin/status.sh"));
            },
            Status::notConnected},
        {"another copy, quoted", [&] { command("'/Applications/Other/Meterly' --claude-statusline"); },
            Status::notConnected},
        {"another copy, unquoted",
            [&] { command("/Applications/Meterly.app/Contents/MacOS/Meterly --claude-statusline"); },
            Status::notConnected},
        {"another Linux copy", [&] { command("'/usr/bin/meterly' --claude-statusline"); }, Status::notConnected},
        {"user command", [&] { command("~/bin/status.sh"); }, Status::otherStatusLine},
    };
    // Removing `.local` deletes the wrapper script and also the `claude` program, so the program
    // is installed after the clean-up and before the case is arranged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home / ".claude");
        std::filesystem::remove_all(home / ".local");
        std::filesystem::remove_all(home / "Library");
        std::filesystem::remove_all(root / "etc");
        if (c.withClaude)
            installClaude();
        c.arrange();
        // A new value is needed, because the program may have come or gone since the last one was
        // made.
        EXPECT_EQ(setup().status(), c.expected);
    }
}

// With no command to keep, the bridge goes straight into the settings and no script is written.
TEST_F(SetupTest, ConnectWithoutSettingsCreatesThem)
{
    installClaude();
    auto result = setup().connect(kNow);
    ASSERT_TRUE(result);
    // Success and a backup are separate: the outcome holds an optional path, empty when no earlier
    // file was replaced.
    EXPECT_EQ(*result, std::nullopt) << "nothing to back up";
    // The exact form written: two-space indent, members in alphabetical order and a final line
    // feed. The refresh interval is added because there was no status line to take over.
    EXPECT_EQ(readText(settings()),
        "{\n"
        "  \"statusLine\": {\n"
        "    \"command\": \"'/opt/meterly/bin/meterly' --claude-statusline\",\n"
        "    \"refreshInterval\": 60,\n"
        "    \"type\": \"command\"\n"
        "  }\n"
        "}\n");
    EXPECT_EQ(setup().status(), Status::connected);
    EXPECT_FALSE(std::filesystem::exists(setup().scriptPath()));

    // Settings are replaced by renaming a new file over them, which would change the inode number.
    // An equal number therefore shows that nothing was written.
    struct stat before { };
    ::stat(settings().c_str(), &before);
    auto again = setup().connect(kNow);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, std::nullopt);
    struct stat after { };
    ::stat(settings().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino) << "a second connect writes nothing";
    EXPECT_EQ(test::entries(home / ".claude"), std::vector<std::string>{"settings.json"});
}

// Follows a user's command through the whole cycle: wrapped by connect, stored in the script,
// restored by disconnect. Both steps use the same instant, so the second backup has to find
// another name.
TEST_F(SetupTest, WrapsAndRestoresTheUsersCommand)
{
    // The quotes and `$HOME` would be altered if the command were expanded or quoted once too few,
    // so getting it back intact proves the handling.
    const std::string userCommand = "~/bin/status.sh --say 'it'\\''s $HOME'";
    writeSettingsJson(
        json{{"model", "opus"}, {"statusLine", {{"type", "command"}, {"command", userCommand}, {"padding", 2}}},
            {"permissions", {{"allow", {"Bash(ls:*)"}}}}});
    ::chmod(settings().c_str(), 0600);
    const std::string original = readText(settings());
    const auto value = setup();

    auto connected = value.connect(kNow);
    ASSERT_TRUE(connected) << ClaudeStatusLineSetup::errorMessage(connected.error());
    ASSERT_TRUE(connected->has_value());
    // The name is the instant in local time with its fraction dropped: 1797402605.25 becomes
    // 20261216-063005.
    EXPECT_EQ(connected->value(), home / ".claude/settings.json.meterly-backup-20261216-063005");
    EXPECT_EQ(readText(connected->value()), original);
    EXPECT_EQ(permissions(connected->value()), 0600u);
    EXPECT_EQ(permissions(settings()), 0600u);

    const json wrapped = readSettings();
    // Only the command changes. The user's padding stays and no refresh interval is added.
    EXPECT_EQ(wrapped["statusLine"], (json{{"type", "command"}, {"command", value.scriptCommand()}, {"padding", 2}}));
    EXPECT_EQ(wrapped["model"], "opus");
    EXPECT_EQ(wrapped["permissions"], (json{{"allow", {"Bash(ls:*)"}}}));
    EXPECT_EQ(value.status(), Status::connected);

    const std::string script = readText(value.scriptPath());
    const std::string header = "#!/bin/bash\n# Generated by Meterly. Shares Claude Code quota with Meterly, then shows "
                               "your own status line.\n# Disconnect Claude in Meterly to restore the original command "
                               "below.\n";
    EXPECT_EQ(header.size(), 178u);
    // The marker line stores the command as base64, so no character in it can break the script or
    // the reading back. The input is first kept in a variable because standard input can be read
    // once but two commands need it. The bridge's output is discarded so that the user's command
    // alone is shown.
    EXPECT_EQ(script,
        header + "# meterly-original-command-base64: " + Text::base64Encode(userCommand)
            + "\ninput=$(cat)\nprintf '%s' \"$input\" | '/opt/meterly/bin/meterly' --claude-statusline >/dev/null "
              "2>&1\nprintf '%s' \"$input\" | /bin/bash -c '~/bin/status.sh --say '\\''it'\\''\\'\\'''\\''s "
              "$HOME'\\'''\n");
    // Three header lines, the marker, the input line and the two pipelines.
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 7);
    EXPECT_EQ(permissions(value.scriptPath()), 0700u);
    EXPECT_EQ(permissions(value.supportDirectory), 0700u);
    EXPECT_EQ(value.originalCommand(), userCommand);

    const std::string wrappedText = readText(settings());
    auto disconnected = value.disconnect(kNow);
    ASSERT_TRUE(disconnected);
    ASSERT_TRUE(disconnected->has_value());
    // The plain name was taken by connect's backup of the same second, so `-1` is added instead of
    // overwriting it.
    EXPECT_EQ(disconnected->value().filename(), "settings.json.meterly-backup-20261216-063005-1");
    EXPECT_EQ(readText(disconnected->value()), wrappedText);
    EXPECT_EQ(readSettings(), json::parse(original));
    EXPECT_FALSE(std::filesystem::exists(value.scriptPath()));
    // The user's command is back in the settings, and it is not ours.
    EXPECT_EQ(value.status(), Status::otherStatusLine);
}

// Both copies share one home and so the same script path; they differ in the executable named in
// the command or the script.
TEST_F(SetupTest, TransitionsBetweenCopies)
{
    installClaude();
    const auto ours = setup();
    const auto other = setup("/elsewhere/meterly");

    // A direct bridge of another copy is replaced, keeping what the user set.
    writeSettingsJson(
        json{{"statusLine", {{"type", "command"}, {"command", other.bridgeCommand()}, {"refreshInterval", 5}}}});
    ASSERT_TRUE(ours.connect(kNow));
    // The interval of 5 is the user's and is kept; just the command is exchanged.
    EXPECT_EQ(readSettings()["statusLine"],
        (json{{"type", "command"}, {"command", ours.bridgeCommand()}, {"refreshInterval", 5}}));

    // Another copy's wrapper script is rewritten for this copy with the original command.
    writeSettingsJson(json{{"statusLine", {{"type", "command"}, {"command", "echo mine"}}}});
    // The script now runs the other executable, so to this copy it does not count as connected
    // although the settings name the right file.
    ASSERT_TRUE(other.connect(kNow));
    EXPECT_EQ(ours.status(), Status::notConnected);
    // Connect reads the stored command from the other copy's script and writes the script again
    // for this one. Had it wrapped the script command instead, `echo mine` would be lost.
    auto rewrapped = ours.connect(kNow);
    ASSERT_TRUE(rewrapped);
    EXPECT_EQ(*rewrapped, std::nullopt) << "the settings already point at the script";
    EXPECT_EQ(ours.status(), Status::connected);
    EXPECT_EQ(ours.originalCommand(), "echo mine");

    // Disconnecting a direct connection removes the whole member.
    writeSettingsJson(json{{"statusLine", {{"type", "command"}, {"command", ours.bridgeCommand()}, {"mine", true}}}});
    // With no stored command to go back to, the whole `statusLine` member is taken out, the user's
    // extra `mine` included.
    ASSERT_TRUE(ours.disconnect(kNow));
    EXPECT_EQ(readSettings(), json::object());
}

TEST_F(SetupTest, RefusalsChangeNothing)
{
    const auto value = setup();
    // An ASSERT in a lambda returns from the lambda alone, so the refusals after a failed one are
    // still checked.
    auto expectFailure = [](const ClaudeStatusLineSetup::Outcome& outcome, SetupError error) {
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().setup, error);
    };
    // Neither folder nor program exists yet, so this has to be tried before the first settings are
    // written.
    expectFailure(value.connect(kNow), SetupError::claudeCodeMissing);

    writeSettings("{");
    expectFailure(value.connect(kNow), SetupError::unreadableSettings);
    expectFailure(value.disconnect(kNow), SetupError::unreadableSettings);
    // The settings are still broken at this point, so getting this error shows that the
    // executable's location is checked before the settings are read.
    expectFailure(
        setup("/Volumes/Meterly/Meterly.app/Contents/MacOS/Meterly").connect(kNow), SetupError::appNotInstalled);
    expectFailure(
        setup("/private/var/folders/x/AppTranslocation/y/Meterly").connect(kNow), SetupError::appNotInstalled);
    EXPECT_EQ(readText(settings()), "{");

    writeSettingsJson(json{{"statusLine", {{"command", "~/bin/status.sh"}}}});
    expectFailure(value.disconnect(kNow), SetupError::notConnected);
    writeSettings("{}");
    expectFailure(value.disconnect(kNow), SetupError::notConnected);

    // The settings point at the script, but it is gone or its marker is damaged.
    writeSettingsJson(json{{"statusLine", {{"command", value.scriptCommand()}}}});
    // With the script gone the user's command cannot be recovered, so both directions refuse
    // instead of writing settings that would lose it.
    expectFailure(value.connect(kNow), SetupError::unreadableSettings);
    expectFailure(value.disconnect(kNow), SetupError::unreadableSettings);
    ASSERT_FALSE(value.writeScript("echo hi"));
    std::string script = readText(value.scriptPath());
    // Puts a `*`, which is not a base64 character, into the first four characters of the stored
    // command. The rest of the script stays intact, so the marker alone is at fault.
    script.replace(script.find(Text::base64Encode("echo hi")), 4, "ZW*o");
    writeText(value.scriptPath(), script);
    expectFailure(value.connect(kNow), SetupError::unreadableSettings);
    expectFailure(value.disconnect(kNow), SetupError::unreadableSettings);
    EXPECT_EQ(test::entries(home / ".claude"), std::vector<std::string>{"settings.json"}) << "no backups were made";

    // Disconnect works from any location, even where connect refuses.
    writeSettingsJson(json{{"statusLine", {{"command", value.bridgeCommand()}}}});
    // The settings name a different executable from this one, and its location would bar a
    // connect; taking the bridge out is allowed all the same.
    EXPECT_TRUE(setup("/Volumes/Meterly/Meterly").disconnect(kNow));
}

TEST_F(SetupTest, ErrorMessages)
{
    using Failure = ClaudeStatusLineSetup::Failure;
    EXPECT_EQ(
        ClaudeStatusLineSetup::errorMessage(Failure::of(SetupError::claudeCodeMissing)), "Install Claude Code first.");
    EXPECT_EQ(ClaudeStatusLineSetup::errorMessage(Failure::of(SetupError::unreadableSettings)),
        "~/.claude/settings.json is not valid JSON. Nothing was changed.");
    EXPECT_EQ(ClaudeStatusLineSetup::errorMessage(Failure::of(SetupError::appNotInstalled)),
        "Move Meterly to Applications and open it from there first.");
    EXPECT_EQ(ClaudeStatusLineSetup::errorMessage(Failure::of(SetupError::notConnected)),
        "Claude Code is not connected to Meterly.");
    // A failure holds either a setup error with a fixed text or a system error, whose own text is
    // appended.
    EXPECT_EQ(ClaudeStatusLineSetup::errorMessage(Failure::of(std::make_error_code(std::errc::read_only_file_system))),
        "Could not update Claude Code settings: Read-only file system");
}

// The settings here are a link into another folder, as people who keep their dotfiles together
// have it. The write must go to the target and leave the link in place.
TEST_F(SetupTest, BackupsAreNeverMoreReadableAndLinksStayLinks)
{
    installClaude();
    std::filesystem::create_directories(home / "dotfiles");
    writeText(home / "dotfiles/claude.json", R"({"model":"opus"})");
    ::chmod((home / "dotfiles/claude.json").c_str(), 0600);
    std::filesystem::create_directories(home / ".claude");
    std::filesystem::create_symlink(home / "dotfiles/claude.json", settings());
    // With no mask nothing but the code limits the mode of new files, so 0600 on the backup must
    // have been copied from the original. The mask is restored before the assertions.
    const mode_t saved = ::umask(0);
    auto first = setup().connect(kNow);
    ::umask(saved);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::filesystem::is_symlink(settings()));
    // The backup lies beside the link's target, yet is named after `settings.json` and not after
    // the target.
    EXPECT_EQ(first->value(), home / "dotfiles/settings.json.meterly-backup-20261216-063005");
    EXPECT_EQ(permissions(first->value()), 0600u);
    EXPECT_EQ(permissions(home / "dotfiles/claude.json"), 0600u);
    EXPECT_EQ(readSettings()["model"], "opus");

    // A name taken by anything, even a dangling link, is skipped, never written through.
    std::filesystem::create_symlink(home / "victim", home / "dotfiles/settings.json.meterly-backup-20261216-063005-1");
    auto second = setup().disconnect(kNow);
    ASSERT_TRUE(second);
    // The plain name holds the first backup and `-1` the dangling link, so `-2` is the first free
    // one.
    EXPECT_EQ(second->value().filename(), "settings.json.meterly-backup-20261216-063005-2");
    // Writing through the link would have created this file.
    EXPECT_FALSE(std::filesystem::exists(home / "victim"));
}

// Random settings documents: connect then disconnect gives back every member
// and value, and every step leaves a backup equal to the file it replaced.
TEST_F(SetupTest, RoundTripKeepsEveryMember)
{
    installClaude();
    // A fixed seed gives the same documents in every run, so a failing round can be repeated.
    std::mt19937 random(20261216);
    // Builds one random JSON value. Below depth 2 the choice shrinks to the six cases without
    // recursion, which is what ends the nesting.
    std::function<json(int)> value = [&](int depth) -> json {
        switch (random() % (depth > 2 ? 6 : 8)) {
        case 0: return nullptr;
        case 1: return random() % 2 == 0;
        // Taking 2^31 from a 32-bit number spreads it evenly over negative and positive values.
        case 2: return static_cast<std::int64_t>(random()) - (1LL << 31);
        // Scaling by a power of two from 2^0 down to 2^-39 is exact and gives fractions of many
        // lengths.
        case 3: return std::ldexp(static_cast<double>(random()), -static_cast<int>(random() % 40));
        // The ends of the unsigned and signed 64-bit ranges, very large and very small doubles and
        // a negative zero: the values a careless number type would change.
        case 4: return json::parse("[18446744073709551615, -9223372036854775808, 1e300, 1.5e-300, -0.0]");
        case 5: return "/path/to/\"x\"\\ \u00e9\u2026 \U0001F600 \t\n";
        case 6: {
            json array = json::array();
            for (int i = static_cast<int>(random() % 4); i > 0; --i)
                array.push_back(value(depth + 1));
            return array;
        }
        default: {
            json object = json::object();
            // Keys are drawn from 100 names, so one may come up twice; the later value then
            // replaces the earlier one.
            for (int i = static_cast<int>(random() % 4); i > 0; --i)
                object["k" + std::to_string(random() % 100) + "/\u00fc"] = value(depth + 1);
            return object;
        }
        }
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(home / ".claude");
        json document = json::object();
        for (int i = 0; i < 6; ++i)
            document["member" + std::to_string(i)] = value(0);
        // Odd rounds have a command and go through the wrapper script, even rounds connect
        // directly, so both ways back are covered.
        if (round % 2)
            document["statusLine"]
                = {{"type", "command"}, {"command", "echo 'round " + std::to_string(round) + "'"}, {"extra", value(1)}};
        // Every third round starts from compact text and the others from an indent of four.
        // Neither is the form the writer uses, so the backups must be copies of the bytes.
        writeSettings(document.dump(round % 3 == 0 ? -1 : 4));
        const std::string original = readText(settings());
        const Instant at = kNow + Seconds(round);

        auto connected = setup().connect(at);
        ASSERT_TRUE(connected);
        ASSERT_TRUE(connected->has_value());
        EXPECT_EQ(readText(connected->value()), original);
        const std::string middle = readText(settings());
        // Uses the same instant as connect, so this backup also has to avoid the name of the
        // first.
        auto disconnected = setup().disconnect(at);
        ASSERT_TRUE(disconnected);
        ASSERT_TRUE(disconnected->has_value());
        EXPECT_EQ(readText(disconnected->value()), middle);
        EXPECT_EQ(readSettings(), json::parse(original));
    }
}

// The generated script, run by bash as Claude Code would run it.
TEST_F(SetupTest, WrapperScriptFeedsTheBridgeAndTheUsersCommand)
{
    // The real executable is needed here because the script is actually run.
    const auto value = setup(test::meterlyBinary().string());
    // Prints the line it read, then `home` if HOME is set and not empty. This shows that the
    // user's command gets both the input and the environment.
    const std::string userCommand = "read -r line; printf '%s|%s' \"$line\" \"${HOME:+home}\"";
    ASSERT_FALSE(value.writeScript(userCommand));
    const std::string input = readText(test::fixture("statusline-subscription.json"));

    const auto result
        = test::runProcess({"/bin/bash", value.scriptPath().string()}, input, {{"HOME", home.path().string()}});
    EXPECT_EQ(result.status, 0) << result.err;
    std::string expectedLine = input;
    expectedLine.pop_back(); // `read` drops the line feed
    EXPECT_EQ(result.out, expectedLine + "|home") << "the bridge prints nothing through the script";
    EXPECT_EQ(result.err, "");
    // The same run must have fed the bridge too, which leaves its record in the cache. No size
    // limit is given.
    const auto cache = ClaudeCache::load(ClaudeCache::location(HostPaths{home.path()}), std::nullopt);
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->fiveHour, (ClaudeCache::Window{42.7, 1797407659}));
}

// Settings the writer could not give back as they were are never rewritten:
// connect and disconnect refuse before any backup or script, and the file stays.
TEST_F(SetupTest, SettingsThatCannotBeWrittenBackAreNeverTouched)
{
    installClaude();
    std::string deep;
    // 100,000 nested objects. A parser that recursed without a limit could run out of stack here,
    // so this has to end in a refusal.
    for (int i = 0; i < 100'000; ++i)
        deep += R"({"a":)";
    deep += "1";
    deep += std::string(100'000, '}');
    struct Case {
        const char* name;
        std::string text;
        std::optional<Status> status; // nullopt: connects but refuses to rewrite
        std::string message;
    };
    const std::string bridge = setup().bridgeCommand();
    // The messages are searched for as parts, so some rows give just the number.
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and
    // -9223372036854775809 is one less than a signed one does.
    const std::vector<Case> cases = {
        {"NUL inside", std::string(R"({"model":"opus"})") + '\0' + R"({"lost":true})", Status::unreadableSettings,
            "~/.claude/settings.json is not valid JSON. Nothing was changed."},
        {"deeper than any real file", deep, Status::unreadableSettings,
            "~/.claude/settings.json is not valid JSON. Nothing was changed."},
        {"integer beyond 64 bits", R"({"n":18446744073709551616})", std::nullopt,
            "Could not update Claude Code settings: settings.json holds the number 18446744073709551616, which "
            "Meterly cannot write back exactly. Nothing was changed."},
        {"negative beyond 64 bits", R"({"n":-9223372036854775809})", std::nullopt, "-9223372036854775809"},
        {"1e30 written out", R"({"a":[1,{"n":1000000000000000000000000000000}]})", std::nullopt,
            "1000000000000000000000000000000"},
        {"beyond a double", R"({"n":1e400})", std::nullopt, "1e400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home / ".claude");
        std::filesystem::remove_all(home / "Library");
        writeSettings(c.text);
        // Rows without a status can be read, so they count as not connected; the obstacle appears
        // only when the file would have to be rewritten.
        EXPECT_EQ(setup().status(), c.status.value_or(Status::notConnected));
        for (bool connecting : {true, false}) {
            auto outcome = connecting ? setup().connect(kNow) : setup().disconnect(kNow);
            ASSERT_FALSE(outcome);
            // A disconnect of the number rows is refused because nothing is connected, so its
            // message is a different one and is not compared.
            if (c.status || connecting) {
                EXPECT_NE(ClaudeStatusLineSetup::errorMessage(outcome.error()).find(c.message), std::string::npos)
                    << ClaudeStatusLineSetup::errorMessage(outcome.error());
            }
        }
        // Connected directly, a disconnect would have to rewrite it too.
        if (!c.status) {
            std::string connected = c.text;
            // Inserted right after the opening brace with a trailing comma, which works because
            // each of these rows has another member following.
            connected.insert(1, R"("statusLine":{"command":)" + json(bridge).dump() + "},");
            writeSettings(connected);
            EXPECT_EQ(setup().status(), Status::connected);
            // Status can tell that the bridge is there, but removing it would mean writing the
            // number back changed.
            EXPECT_FALSE(setup().disconnect(kNow));
            EXPECT_EQ(readText(settings()), connected);
            writeSettings(c.text);
        }
        EXPECT_EQ(readText(settings()), c.text);
        EXPECT_EQ(test::entries(home / ".claude"), std::vector<std::string>{"settings.json"}) << "no backup";
        EXPECT_FALSE(std::filesystem::exists(home / "Library")) << "no wrapper script";
    }

    // Numbers a double holds, however written, go through; so do fractions
    // with more digits than a double keeps, written back in other digits that
    // read as the same value.
    writeSettings(R"({"a":1.5,"b":1e2,"c":-0.0,"d":0.1,"e":1E-7,"f":18446744073709551615,"g":-9223372036854775808,)"
                  R"("h":874794.1459219248,"i":0.10000000000000000000001})");
    ASSERT_TRUE(setup().connect(kNow));
    const json written = readSettings();
    EXPECT_EQ(written["b"], 100.0);
    EXPECT_EQ(written["f"], 18446744073709551615u);
    // The lowest signed 64-bit value and, above, the highest unsigned one must come back as
    // integers; as doubles they would lose digits.
    EXPECT_EQ(written["g"], INT64_MIN);
    EXPECT_EQ(written["h"].get<double>(), 874794.1459219248);
    // The digits far behind the 1 are below what a double can tell apart, so the nearest value is
    // that of 0.1.
    EXPECT_EQ(written["i"].get<double>(), 0.1);
}

// However the home folder is spelled, our own wrapper script and bridge are
// recognised by the file they name: a second connect never wraps the first
// one's script (which would start itself at every status-line update).
TEST_F(SetupTest, OwnScriptIsRecognisedByItsFileNotItsSpelling)
{
    installClaude();
    const std::string user = "~/bin/status.sh --compact";
    writeSettingsJson(json{{"statusLine", {{"type", "command"}, {"command", user}}}});
    ASSERT_TRUE(setup().connect(kNow));

    std::filesystem::create_symlink(home.path(), root / "home-link");
    // A doubled slash at the end, a `/./` and a symbolic link. The first two differ in text alone;
    // the link needs the file system to be resolved.
    const std::vector<std::filesystem::path> spellings
        = {home.path().string() + "//", home.path().string() + "/./", root / "home-link"};
    for (const auto& spelling : spellings) {
        SCOPED_TRACE(spelling);
        const auto other = ClaudeStatusLineSetup::make(HostPaths{spelling, root.path()}, kExecutable);
        EXPECT_EQ(other.status(), Status::connected);
        ASSERT_TRUE(other.connect(kNow));
        // If the script had been wrapped once more, its own path would be stored here in place of
        // the user's command.
        EXPECT_EQ(other.originalCommand(), user);
        EXPECT_EQ(setup().originalCommand(), user);
        EXPECT_EQ(setup().status(), Status::connected);
    }
    // The bridge too: this copy reached through a doubled slash is still this copy.
    writeSettingsJson(json{{"statusLine", {{"command", "'/opt//meterly/bin/meterly' --claude-statusline"}}}});
    EXPECT_EQ(setup().status(), Status::connected);

    // Made with the first spelling, while the connect below uses the plain one. The script written
    // under one name has to be found and deleted under the other.
    auto disconnected = ClaudeStatusLineSetup::make(HostPaths{spellings[0], root.path()}, kExecutable);
    writeSettingsJson(json{{"statusLine", {{"type", "command"}, {"command", user}}}});
    ASSERT_TRUE(setup().connect(kNow));
    ASSERT_TRUE(disconnected.disconnect(kNow));
    EXPECT_EQ(readSettings()["statusLine"]["command"], user);
    EXPECT_FALSE(std::filesystem::exists(setup().scriptPath()));
}

// A status line connected by an earlier version, whose wrapper lives in the old
// folder: still ours, disconnected from it, and moved when connecting again.
TEST_F(SetupTest, AWrapperInTheOldFolderIsStillOurs)
{
    installClaude();
    const auto value = setup();
    // A copy whose support folder is the old one writes its script there and names it in its
    // command, which recreates what the earlier version left.
    ClaudeStatusLineSetup earlier = value;
    earlier.supportDirectory = value.legacySupportDirectory;
    ASSERT_EQ(earlier.scriptPath(), home / "Library/Application Support/Meterly/claude-statusline.sh");
    const auto connectEarlier = [&] {
        ASSERT_FALSE(earlier.writeScript("echo mine"));
        writeSettingsJson(json{{"statusLine", {{"type", "command"}, {"command", earlier.scriptCommand()}}}});
    };

    connectEarlier();
    // The value looks for the old path as well as its own, though its own script does not exist.
    EXPECT_EQ(value.status(), Status::connected);
    const auto disconnected = value.disconnect(kNow);
    ASSERT_TRUE(disconnected);
    EXPECT_TRUE(disconnected->has_value()) << "a backup";
    EXPECT_EQ(readSettings()["statusLine"]["command"], "echo mine");
    // Disconnect deletes the script the settings pointed at, not the one at the new path.
    EXPECT_FALSE(std::filesystem::exists(earlier.scriptPath()));

    connectEarlier();
    const auto connected = value.connect(kNow);
    ASSERT_TRUE(connected);
    // The settings have to change here because the script's path does, unlike a connect that just
    // rewrites the script in place.
    EXPECT_TRUE(connected->has_value()) << "a backup";
    EXPECT_EQ(readSettings()["statusLine"]["command"], value.scriptCommand());
    EXPECT_EQ(value.originalCommand(), "echo mine");
    EXPECT_FALSE(std::filesystem::exists(earlier.scriptPath())) << "the old script runs no more";
    EXPECT_EQ(value.status(), Status::connected);
}

// A wrapper that already wraps itself (left by an older copy) is not counted
// as connected; connecting again makes a direct connection, disconnecting
// removes the status line: the user's own command is gone from it.
TEST_F(SetupTest, WrapperThatWrapsItselfIsRepaired)
{
    installClaude();
    const auto value = setup();
    // The script's own path with a doubled slash. A comparison by text took it for a foreign
    // command, so the script ended up holding itself as the command to run.
    const std::string doubled = shellQuote(home.path().string() + "//.local/share/meterly/claude-statusline.sh");
    ASSERT_FALSE(value.writeScript(doubled));
    writeSettingsJson(json{{"statusLine", {{"command", value.scriptCommand()}}}});
    EXPECT_EQ(value.status(), Status::notConnected);
    ASSERT_TRUE(value.connect(kNow));
    // The stored command leads back to the script, so there is nothing of the user's to wrap and
    // the bridge is entered directly.
    EXPECT_EQ(readSettings()["statusLine"]["command"], value.bridgeCommand());
    EXPECT_EQ(value.status(), Status::connected);

    // The damaged state is set up again, since connect has just repaired it.
    ASSERT_FALSE(value.writeScript(doubled));
    writeSettingsJson(json{{"statusLine", {{"command", value.scriptCommand()}}}});
    ASSERT_TRUE(value.disconnect(kNow));
    // Restoring the stored command would bring the loop back, so the member is removed.
    EXPECT_FALSE(readSettings().contains("statusLine"));
}

TEST_F(SetupTest, WrapperScriptThatIsNotUtf8IsNotOurs)
{
    installClaude();
    const auto value = setup();
    ASSERT_FALSE(value.writeScript("echo hi"));
    // The bytes 0xFF and 0xFE cannot occur in UTF-8. They go into an added comment line, so the
    // marker is still intact and the encoding is the sole reason to turn the script down.
    writeText(value.scriptPath(), readText(value.scriptPath()) + "# \xff\xfe\n");
    writeSettingsJson(json{{"statusLine", {{"command", value.scriptCommand()}}}});
    EXPECT_EQ(value.status(), Status::notConnected);
    EXPECT_EQ(value.originalCommand(), std::nullopt);
    // The settings do name our script, so the answer is unreadable settings rather than not
    // connected, and the file is left alone.
    auto outcome = value.disconnect(kNow);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().setup, SetupError::unreadableSettings);
}

TEST_F(SetupTest, BackupsAreNamedWhereTheyAreAndDanglingLinksAreRefused)
{
    installClaude();
    std::filesystem::create_directories(home / "dotfiles");
    std::filesystem::create_directories(home / ".claude");
    writeText(home / "dotfiles/claude.json", "{}");
    std::filesystem::create_symlink(home / "dotfiles/claude.json", settings());
    // The home folder is shortened to `~` in messages; a path outside it is shown in full.
    EXPECT_EQ(setup().displayPath(home / ".claude/x"), "~/.claude/x");
    EXPECT_EQ(setup().displayPath("/etc/x"), "/etc/x");

    auto connected = setup().connect(kNow);
    ASSERT_TRUE(connected);
    // The text depends on the status before connecting. With no status line before, it does not
    // speak of one that still shows.
    EXPECT_EQ(FuelStore::connectMessage(Status::notConnected, connected, setup()),
        "Connected. Backup: ~/dotfiles/settings.json.meterly-backup-20261216-063005");
    auto disconnected = setup().disconnect(kNow);
    // The backup is named by where it really lies, beside the link's target, and gets `-1` because
    // the instant is unchanged.
    EXPECT_EQ(FuelStore::disconnectMessage(disconnected, setup()),
        "Disconnected. Claude Code settings restored. Backup: "
        "~/dotfiles/settings.json.meterly-backup-20261216-063005-1");

    std::filesystem::remove(settings());
    // The link now leads nowhere. Status counts that as having no settings file, but connect
    // refuses, as a write would either replace the link or create a file at its target.
    std::filesystem::create_symlink(home / "dotfiles/gone.json", settings());
    for (bool connecting : {true, false}) {
        auto outcome = connecting ? setup().connect(kNow) : setup().disconnect(kNow);
        ASSERT_FALSE(outcome);
        // Both directions must fail, but the wording is checked for connect alone.
        if (connecting) {
            EXPECT_EQ(ClaudeStatusLineSetup::errorMessage(outcome.error()),
                "Could not update Claude Code settings: ~/.claude/settings.json is a link to "
                    + (home / "dotfiles/gone.json").string() + ", which does not exist. Nothing was changed.");
        }
    }
    // The target was not created, the link is still a link, and no wrapper was written before the
    // refusal.
    EXPECT_FALSE(std::filesystem::exists(home / "dotfiles/gone.json"));
    EXPECT_TRUE(std::filesystem::is_symlink(settings()));
    EXPECT_FALSE(std::filesystem::exists(setup().scriptPath()));
}

} // namespace
} // namespace meterly
