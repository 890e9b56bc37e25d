#include "core/settings/AccountSettings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace meterly {
namespace {

using test::TempDir;

class AccountSettingsTest : public ::testing::Test {
protected:
    TempDir home;
    HostPaths paths{home.path()};

    std::filesystem::path folder(const std::string& name)
    {
        std::filesystem::create_directories(home / name);
        return home / name;
    }
    void write(const std::string& text)
    {
        std::filesystem::create_directories(AccountSettings::location(paths).parent_path());
        test::writeText(AccountSettings::location(paths), text);
        ::chmod(AccountSettings::location(paths).c_str(), 0600);
    }
};

TEST_F(AccountSettingsTest, TheAccountsOfEachProviderDefaultFirst)
{
    folder("codex-work");
    folder("copilot-2");
    write(R"({"accounts": [
        {"provider": "chatgpt", "folder": "~/codex-work/", "label": "work"},
        {"provider": "chatgpt", "folder": "~/.codex", "label": "personal"},
        {"provider": "copilot", "folder": ")"
        + (home / "copilot-2").string() + R"("}],
      "hideDefault": ["copilot"], "preferences": {"kept": true}})");
    const AccountSettings settings = AccountSettings::load(paths);
    EXPECT_EQ(settings.problems, std::vector<std::string>{});
    // The default folder named by a label is the default account, labelled.
    EXPECT_EQ(settings.sourcesOf(Provider::chatGPT),
        (std::vector<Source>{Source(Provider::chatGPT, Account{"personal", {}}),
            Source(Provider::chatGPT, Account{"work", home / "codex-work"})}));
    EXPECT_EQ(settings.sourcesOf(Provider::copilot),
        (std::vector<Source>{Source(Provider::copilot, Account{"", home / "copilot-2"})}));
    EXPECT_EQ(settings.sourcesOf(Provider::claude), (std::vector<Source>{Source(Provider::claude)}));
    EXPECT_EQ(sourceName(settings.sourcesOf(Provider::copilot)[0]), "Copilot copilot-2");
    EXPECT_EQ(sourceTitle(settings.sourcesOf(Provider::chatGPT)[1]), "ChatGPT (work)");
    EXPECT_EQ(settings.find(paths, Provider::chatGPT, "~/codex-work")->account.label, "work");
    EXPECT_EQ(settings.find(paths, Provider::chatGPT, "personal")->account.folder, std::filesystem::path());

    // An edit keeps what the file holds of other things.
    ASSERT_TRUE(AccountSettings::remove(paths, Provider::chatGPT, "personal"));
    EXPECT_NE(test::readText(AccountSettings::location(paths)).find("\"kept\": true"), std::string::npos);
    EXPECT_EQ(AccountSettings::load(paths).sourcesOf(Provider::chatGPT).front(), Source(Provider::chatGPT));
}

TEST_F(AccountSettingsTest, WhatCannotBeReadIsALineEachAndTheRestIsUsed)
{
    folder("a");
    folder("b");
    std::filesystem::create_directory_symlink(home / "a", home / "link-to-a");
    const std::string good = R"({"provider": "chatgpt", "folder": "~/a", "label": "work"})";
    const struct {
        std::string entry;
        std::string problem;
    } cases[] = {
        {R"("not an object")", "settings.json: account 2: not an object"},
        {R"({"provider": "mistral", "folder": "~/b"})",
            "settings.json: account 2: \"provider\" is none of chatgpt, claude, copilot or gemini"},
        {R"({"provider": "grokbot", "folder": "~/b"})",
            "settings.json: account 2: \"provider\" is none of chatgpt, claude, copilot or gemini"},
        {R"({"provider": "chatgpt"})", "settings.json: account 2: \"folder\" is missing"},
        {R"({"provider": "chatgpt", "folder": "b"})",
            "settings.json: account 2: the folder \"b\" is not an absolute path"},
        {R"({"provider": "chatgpt", "folder": "~/vanished"})",
            "settings.json: account 2: the folder " + (home / "vanished").string() + " is not there"},
        {R"({"provider": "chatgpt", "folder": "~/b", "label": 7})", "settings.json: account 2: \"label\" is not text"},
        {R"({"provider": "chatgpt", "folder": "~/b", "label": "work"})",
            "settings.json: account 2: the label \"work\" is given already; left out"},
        {R"({"provider": "chatgpt", "folder": "~/link-to-a"})",
            "settings.json: account 2: the folder " + (home / "link-to-a").string() + " is listed already; left out"},
        {R"({"provider": "chatgpt", "folder": "~/b", "label": "two\nlines"})",
            "settings.json: account 2: the label \"two lines\" must be one line of plain text of at most 40 "
            "characters"},
    };
    for (const auto& c : cases) {
        const std::string text = "{\"accounts\": [" + good + ", " + c.entry + "]}";
        write(text);
        const AccountSettings settings = AccountSettings::load(paths);
        EXPECT_EQ(settings.problems, std::vector<std::string>{c.problem}) << c.entry;
        EXPECT_EQ(settings.accounts, (std::vector<Source>{Source(Provider::chatGPT, Account{"work", home / "a"})}))
            << c.entry;
        EXPECT_EQ(test::readText(AccountSettings::location(paths)), text);
    }

    const struct {
        std::string text;
        std::string problem;
    } files[] = {
        {"{\"accounts\": [\n  {\"provider\": \"chatgpt\" \"folder\": \"~/a\"}]}",
            "settings.json: not valid JSON at line 2, column 33"},
        {"[]", "settings.json: not a JSON object"},
        {R"({"refresh": 1e999})", "settings.json: holds a number too large to read"},
        {R"({"accounts": {"chatgpt": "~/a"}})", "settings.json: \"accounts\" is not a list"},
        {R"({"hideDefault": ["chatgpt", "nobody"]})",
            "settings.json: \"hideDefault\" names no provider of chatgpt, claude, copilot or gemini: \"nobody\""},
    };
    for (const auto& c : files) {
        write(c.text);
        EXPECT_EQ(AccountSettings::load(paths).problems, std::vector<std::string>{c.problem}) << c.text;
    }
    std::filesystem::remove(AccountSettings::location(paths));
    EXPECT_EQ(AccountSettings::load(paths).problems, std::vector<std::string>{});
}

TEST_F(AccountSettingsTest, AFileOrFolderOthersControlIsNotUsed)
{
    folder("a");
    write(R"({"accounts": [{"provider": "chatgpt", "folder": "~/a"}]})");
    ::chmod(AccountSettings::location(paths).c_str(), 0620);
    EXPECT_EQ(AccountSettings::load(paths).problems,
        std::vector<std::string>{"settings.json: not read: other users can change it"});
    EXPECT_TRUE(AccountSettings::load(paths).accounts.empty());
    EXPECT_FALSE(AccountSettings::add(paths, Provider::chatGPT, (home / "a").string(), "x"));

    ::chmod(AccountSettings::location(paths).c_str(), 0600);
    ::chmod((home / "a").c_str(), 0777);
    EXPECT_EQ(AccountSettings::load(paths).problems,
        std::vector<std::string>{
            "settings.json: account 1: the folder " + (home / "a").string() + " can be changed by any user"});
    ::chmod((home / "a").c_str(), 0700);

    // Another user's file or folder: only root can make one here.
    if (::geteuid() != 0)
        GTEST_SKIP() << "making another user's files needs root";
    ASSERT_EQ(::chown((home / "a").c_str(), 65534, 65534), 0);
    EXPECT_EQ(AccountSettings::load(paths).problems,
        std::vector<std::string>{
            "settings.json: account 1: the folder " + (home / "a").string() + " belongs to another user"});
    ASSERT_EQ(::chown(AccountSettings::location(paths).c_str(), 65534, 65534), 0);
    EXPECT_EQ(AccountSettings::load(paths).problems,
        std::vector<std::string>{"settings.json: not read: it belongs to another user"});
}

} // namespace
} // namespace meterly
