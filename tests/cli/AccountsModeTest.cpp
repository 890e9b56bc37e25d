#include "FakeTool.h"
#include "Subprocess.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace meterly {
namespace {

using test::TempDir;

// Two Codex homes side by side, each answering for its own account, through
// the real executable: what --accounts and --status say, and what add and
// remove do to the settings file and to the folders.
class AccountsModeTest : public ::testing::Test {
protected:
    TempDir home;

    void SetUp() override
    {
        test::writeLauncher(home / ".local/bin/codex", test::fakeProgram("fake_codex"), {});
        std::filesystem::create_directories(home / ".codex");
        test::writeText(home / ".codex/auth.json", "{}");
        work = home / "codex-work";
        std::filesystem::create_directories(work);
        test::writeText(work / "auth.json", "{}");
        // The work account: 80 % of its five hours left, and its own email.
        test::writeText(work / "fake_codex.json", R"({
            "account": {"account": {"type": "chatgpt", "email": "bo@work.example", "planType": "team"}},
            "rateLimits": {"rateLimits": {"limitId": "codex",
                "primary": {"usedPercent": 20, "windowDurationMins": 300, "resetsAt": 4102444800},
                "secondary": {"usedPercent": 50, "windowDurationMins": 10080, "resetsAt": 4102531200}}}})");
    }

    // `firstLine`: the mode runs on, so only its first line is waited for.
    test::ProcessResult meterly(std::vector<std::string> arguments, bool firstLine = false)
    {
        arguments.insert(arguments.begin(), test::meterlyBinary().string());
        if (firstLine)
            arguments.insert(arguments.begin(), {"/bin/sh", "-c", "\"$@\" | head -n 1", "sh"});
        return test::runProcess(arguments, "",
            {{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (home / ".local/share").string()}, {"PATH", "/usr/bin:/bin"}});
    }

    std::filesystem::path work;
};

TEST_F(AccountsModeTest, AddListReadAndRemove)
{
    const auto added = meterly({"--accounts", "add", "chatgpt", work.string(), "--label", "work"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "Added ChatGPT work: ~/codex-work\n");
    EXPECT_EQ(test::permissions(home / ".config/meterly/settings.json"), 0600u);

    const auto listed = meterly({"--accounts", "--format", "json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const nlohmann::json rows = nlohmann::json::parse(listed.out);
    ASSERT_EQ(rows.size(), 2u) << listed.out;
    EXPECT_EQ(rows[0]["default"], true);
    EXPECT_EQ(rows[0]["who"], "ada@example.com");
    EXPECT_EQ(rows[0]["folder"], (home / ".codex").string());
    EXPECT_EQ(rows[1],
        nlohmann::json::parse(R"({"provider": "chatgpt", "label": "work", "folder": ")" + work.string()
            + R"(", "default": false, "who": "bo@work.example", "state": "live", "summary": "ChatGPT"})"));

    // Each account's own figures, read side by side.
    const auto status = meterly({"--status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("ChatGPT: ChatGPT · five-hour 75% left"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("ChatGPT work: ChatGPT · five-hour 80% left"), std::string::npos) << status.out;

    const auto text = meterly({"--accounts"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out,
        "PROVIDER  LABEL      FOLDER        WHO              STATE\n"
        "chatgpt   (default)  ~/.codex      ada@example.com  ChatGPT\n"
        "chatgpt   work       ~/codex-work  bo@work.example  ChatGPT\n");

    // Hidden: left out of the status bar, still read by --status.
    ASSERT_EQ(meterly({"--preferences", "hidden", "chatgpt:work"}).status, 0);
    EXPECT_EQ(meterly({"--status-bar", "--format", "text", "--interval", "3600"}, true).out, "ChatGPT 75%\n");
    EXPECT_NE(meterly({"--status"}).out.find("ChatGPT work: "), std::string::npos);

    const auto removed = meterly({"--accounts", "remove", "chatgpt", "work"});
    EXPECT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(removed.out, "Removed ChatGPT work from Meterly; its folder ~/codex-work is left as it is\n");
    EXPECT_EQ(test::entries(work), (std::vector<std::string>{"auth.json", "fake_codex.json"}));
    const auto after = meterly({"--accounts", "--format", "json"});
    EXPECT_EQ(nlohmann::json::parse(after.out).size(), 1u);
}

TEST_F(AccountsModeTest, RefusalsAreOneLineAndChangeNothing)
{
    std::filesystem::create_directories(home / "empty");
    const struct {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"--accounts", "add", "chatgpt"},
            "meterly: --accounts add takes a provider and a folder: add PROVIDER FOLDER [--label L]\n"},
        {{"--accounts", "add", "grokbot", work.string()},
            "meterly: --accounts: the provider is one of chatgpt, claude, copilot or gemini, not \"grokbot\"\n"},
        {{"--accounts", "add", "chatgpt", "codex-work"},
            "meterly: The folder \"codex-work\" is not an absolute path\n"},
        {{"--accounts", "add", "chatgpt", (home / "gone").string()},
            "meterly: The folder " + (home / "gone").string() + " is not there\n"},
        {{"--accounts", "add", "chatgpt", (home / "empty").string()},
            "meterly: " + (home / "empty").string()
                + " holds no Codex files yet (auth.json or config.toml): sign in "
                  "first with CODEX_HOME='"
                + (home / "empty").string() + "' codex login\n"},
        {{"--accounts", "add", "chatgpt", "~/.codex"},
            "meterly: " + (home / ".codex").string()
                + " is ChatGPT's default account, shown already; give a label to name it\n"},
        {{"--accounts", "add", "chatgpt", work.string(), "--label", "a\tb"},
            "meterly: The label \"a b\" must be one line of plain text of at most 40 characters\n"},
        {{"--accounts", "remove", "chatgpt", "nobody"},
            "meterly: No chatgpt account has the label or folder \"nobody\"\n"},
        {{"--accounts", "list"}, "meterly: --accounts takes add or remove, not \"list\"\n"},
        {{"--accounts", "--label", "x"}, "meterly: --accounts takes --label only with add\n"},
        {{"--accounts", "--format", "yaml"}, "meterly: --accounts --format takes text or json\n"},
        {{"--accounts", "add", "chatgpt", work.string(), "--colour", "red"},
            "meterly: --accounts does not take --colour\n"},
    };
    for (const auto& c : cases) {
        const auto result = meterly(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments.back();
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_FALSE(std::filesystem::exists(home / ".config/meterly")) << c.arguments.back();
    }

    // A label is given once per provider; a file that is not JSON is never rewritten.
    ASSERT_EQ(meterly({"--accounts", "add", "chatgpt", work.string(), "--label", "work"}).status, 0);
    std::filesystem::create_directories(home / "other");
    test::writeText(home / "other/config.toml", "");
    EXPECT_EQ(meterly({"--accounts", "add", "chatgpt", (home / "other").string(), "--label", "work"}).err,
        "meterly: The label \"work\" is given already to \"" + work.string() + "\"\n");
    EXPECT_EQ(meterly({"--accounts", "add", "chatgpt", work.string() + "/"}).err,
        "meterly: " + work.string() + " is listed already\n");
    const std::string broken = "{\"accounts\": [\n  {\"provider\": \"chatgpt\",}\n]}\n";
    test::writeText(home / ".config/meterly/settings.json", broken);
    const auto refused = meterly({"--accounts", "add", "chatgpt", (home / "other").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "meterly: settings.json: not valid JSON at line 2, column 26; nothing changed\n");
    EXPECT_EQ(test::readText(home / ".config/meterly/settings.json"), broken);
    // Listing still works, with the default account and the fault said once.
    const auto listed = meterly({"--accounts", "--format", "json"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "meterly: settings.json: not valid JSON at line 2, column 26\n");
    EXPECT_EQ(nlohmann::json::parse(listed.out).size(), 1u);
}

} // namespace
} // namespace meterly
