/*
 * Builds throwaway home, system and PATH folders, puts small scripts into them and checks which
 * one ToolLocator picks and what it says when a tool cannot run. The fixture's paths() describes
 * these folders to locate(), which answers with the winner, the folders it searched and a possible
 * problem with an override. launchProblem() takes that answer and looks for the interpreter the
 * launcher names. Two tests go on into CodexClient, which is built from the same paths. Some steps
 * change the working directory, PATH or other state of the whole process and put it back.
 */
#include "core/tools/ToolLocator.h"

#include "FakeTool.h"
#include "TempDir.h"
#include "core/codex/CodexClient.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <unistd.h>

namespace meterly {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The mode is set by chmod after writing, so the umask does not narrow it and a test gets exactly
// the bits it asks for.
void place(const fs::path& path, const std::string& text = "#!/bin/sh\n", mode_t mode = 0755)
{
    fs::create_directories(path.parent_path());
    test::writeText(path, text);
    ::chmod(path.c_str(), mode);
}

// GoogleTest builds a new fixture for each test, so files placed by one test are not seen by
// another.
class ToolLocatorTest : public ::testing::Test {
protected:
    TempDir home;
    TempDir root;
    TempDir elsewhere; // folders named on PATH

    HostPaths paths() const
    {
        HostPaths paths{home.path(), root.path()};
        paths.searchPath = (elsewhere / "first").string() + ":" + (elsewhere / "second").string();
        return paths;
    }
};

// Every place, earliest first: with the tool in all of them, taking away the
// winner each time must hand the win to the next place in this list.
TEST_F(ToolLocatorTest, EveryPlaceInOrder)
{
    for (const Tool& tool : {toolOf(Provider::chatGPT), toolOf(Provider::claude)}) {
        const std::string name = tool.command;
        SCOPED_TRACE(name);
        // The order is the expectation itself. Both Node.js folders are listed, v20 before v9,
        // because versions are compared by number.
        std::vector<fs::path> order = {
            elsewhere / "first",
            elsewhere / "second",
            home / ".local/bin",
            home / ".npm-global/bin",
            home / ".volta/bin",
            home / ".bun/bin",
            home / ".local/share/pnpm",
            home / ".nvm/versions/node/v20.11.0/bin",
            home / ".nvm/versions/node/v9.11.2/bin",
        };
        if (name == "claude")
            order.push_back(home / ".claude/local");
        for (const char* system :
            {"usr/local/bin", "usr/bin", "opt/homebrew/bin", "home/linuxbrew/.linuxbrew/bin", "snap/bin"})
            order.push_back(root / system);

        // Checked before anything is placed: a tool installed on the machine running the test must
        // not be found.
        EXPECT_FALSE(ToolLocator::locate(tool, paths()).installed());
        for (const fs::path& folder : order)
            place(folder / name);
        // Removing each winner makes the next folder win, so every step tests one neighbouring
        // pair. At the end no file is left for the round with the other tool.
        for (const fs::path& folder : order) {
            const ToolLocation found = ToolLocator::locate(tool, paths());
            ASSERT_EQ(found.path, folder / name);
            EXPECT_EQ(found.searched.back(), folder) << "searching stops at the winner";
            fs::remove(folder / name);
        }
        // The folders remain after their files are gone, so both Node.js versions still show up in
        // the list of searched places.
        const ToolLocation none = ToolLocator::locate(tool, paths());
        EXPECT_EQ(none.path, std::nullopt);
        EXPECT_EQ(none.searched, order) << "every place was searched, in order";
    }
    place(home / ".claude/local/codex");
    EXPECT_FALSE(ToolLocator::locate(toolOf(Provider::chatGPT), paths()).installed())
        << "~/.claude/local is Claude Code's own";
}

TEST_F(ToolLocatorTest, WhatDoesNotCount)
{
    fs::create_directories(home / ".local/bin/codex"); // a folder is no executable
    place(home / ".npm-global/bin/codex", "#!/bin/sh\n", 0644);
    EXPECT_FALSE(ToolLocator::locate(toolOf(Provider::chatGPT), paths()).installed());

    // ".", empty and relative PATH entries are never searched, whatever the
    // folder Meterly runs in holds.
    TempDir current;
    // Bait for the search path below: "." and the empty entry would both lead to current/codex,
    // and "bin" to current/bin/codex.
    place(current / "codex");
    place(current / "bin/codex");
    const fs::path before = fs::current_path();
    fs::current_path(current.path());
    HostPaths relative{home.path(), root.path()};
    relative.searchPath = ".::bin:" + (elsewhere / "first").string();
    const ToolLocation found = ToolLocator::locate(toolOf(Provider::chatGPT), relative);
    // The working directory belongs to the whole process, so it is put back before the results are
    // checked.
    fs::current_path(before);
    EXPECT_EQ(found.path, std::nullopt);
    // This folder was not created in this test, yet it is listed: the first absolute entry is
    // reported as searched even if it does not exist.
    EXPECT_EQ(found.searched.front(), elsewhere / "first");
    for (const fs::path& folder : found.searched)
        EXPECT_TRUE(folder.is_absolute()) << folder;
}

TEST_F(ToolLocatorTest, NewestNodeVersionHoldingTheTool)
{
    place(home / ".nvm/versions/node/v9.11.2/bin/codex");
    place(home / ".nvm/versions/node/v20.1.0/bin/codex");
    fs::create_directories(home / ".nvm/versions/node/v22.0.0/bin"); // newest, without codex
    EXPECT_EQ(
        ToolLocator::locate(toolOf(Provider::chatGPT), paths()).path, home / ".nvm/versions/node/v20.1.0/bin/codex");

    // Compared as text, "v9" would come after "v20". The parts have to be compared as numbers, and
    // the next line asks the same of the second part, 11 against 9.
    EXPECT_TRUE(ToolLocator::newerNodeVersion("v20.11.0", "v9.11.2"));
    EXPECT_TRUE(ToolLocator::newerNodeVersion("v20.11.0", "v20.9.9"));
    EXPECT_FALSE(ToolLocator::newerNodeVersion("v9.11.2", "v20.11.0"));
    EXPECT_TRUE(ToolLocator::newerNodeVersion("v1.0.0", "system")) << "a name that is no version comes last";
}

TEST_F(ToolLocatorTest, OverrideWinsAndNeverFallsBack)
{
    // This copy on PATH would win if the override were ignored. The other lies in a folder that is
    // not on PATH, so only the override can lead to it.
    place(elsewhere / "first/codex");
    place(elsewhere / "mine/my-codex");
    HostPaths chosen = paths();
    chosen.overrides["METERLY_CODEX"] = (elsewhere / "mine/my-codex").string();
    EXPECT_EQ(ToolLocator::locate(toolOf(Provider::chatGPT), chosen).path, elsewhere / "mine/my-codex");

    // Two ways to be wrong: a file that does not exist, and a folder, which exists but is no
    // executable file.
    for (const fs::path& broken : {elsewhere / "mine/missing", elsewhere / "mine"}) {
        chosen.overrides["METERLY_CODEX"] = broken.string();
        const ToolLocation location = ToolLocator::locate(toolOf(Provider::chatGPT), chosen);
        EXPECT_EQ(location.path, std::nullopt) << "no fallback to PATH";
        // Counts as installed although there is no path, so a wrong override shows up as a problem
        // to correct and not as a tool that is absent.
        EXPECT_TRUE(location.installed());
        const std::string expected = "METERLY_CODEX names " + broken.string() + ", which is not an executable file";
        EXPECT_EQ(location.overrideProblem, expected);
        EXPECT_EQ(ToolLocator::launchProblem(location), expected);
        CodexClient client = CodexClient::located(chosen);
        // The client passes the same sentence on as its summary, so the user reads which setting
        // is wrong.
        EXPECT_EQ(client.read().summary(), expected);
    }
    HostPaths claude = paths();
    claude.overrides["METERLY_CLAUDE"] = "/nowhere/claude";
    EXPECT_EQ(ToolLocator::locate(toolOf(Provider::claude), claude).overrideProblem,
        "METERLY_CLAUDE names /nowhere/claude, which is not an executable file");
}

// An npm launcher starts with `#!/usr/bin/env node`: it runs when its
// interpreter is on the PATH the child gets, which has the tool's folder and
// its link target's folder in front.
TEST_F(ToolLocatorTest, InterpreterOfTheLauncher)
{
    // A name no real command is expected to have, so the result depends only on the files placed
    // here.
    const std::string interpreter = "meterly-test-interpreter";
    // Fills in the location by hand and leaves out locate(), so only the check of the launcher is
    // tested. The tool set here supplies the "Codex" in the messages.
    auto problemOf = [&](const fs::path& path) {
        ToolLocation location;
        location.tool = toolOf(Provider::chatGPT);
        location.path = path;
        return ToolLocator::launchProblem(location);
    };
    place(elsewhere / "a/codex", "#!/usr/bin/env " + interpreter + "\nconsole.log(1)\n");
    EXPECT_EQ(problemOf(elsewhere / "a/codex"), "Codex needs " + interpreter + " · " + interpreter + " is not on PATH");
    place(elsewhere / "a" / interpreter);
    EXPECT_EQ(problemOf(elsewhere / "a/codex"), std::nullopt) << "found beside the launcher";

    // bin/codex -> ../lib/codex.js, the interpreter beside the target only.
    place(elsewhere / "b/lib/codex.js", "#!/usr/bin/env -S " + interpreter + " --flag\n");
    // With -S, env splits the rest of the line itself: the first word is the interpreter and
    // --flag is an argument to it.
    place(elsewhere / "b/lib" / interpreter);
    fs::create_directories(elsewhere / "b/bin");
    fs::create_symlink("../lib/codex.js", elsewhere / "b/bin/codex");
    EXPECT_EQ(problemOf(elsewhere / "b/bin/codex"), std::nullopt);
    // With this copy gone the same link fails, which proves that the folder of the link's target
    // was what made it work.
    fs::remove(elsewhere / "b/lib" / interpreter);
    EXPECT_EQ(
        problemOf(elsewhere / "b/bin/codex"), "Codex needs " + interpreter + " · " + interpreter + " is not on PATH");

    // An interpreter named by its full path is not looked up on PATH, so the message says it is
    // missing instead.
    place(elsewhere / "c/codex", "#!/nowhere/node\n");
    EXPECT_EQ(problemOf(elsewhere / "c/codex"), "Codex needs /nowhere/node, which is missing");
    place(elsewhere / "d/codex", "#!/usr/bin/env node\n");
    ToolLocation location{toolOf(Provider::claude), elsewhere / "d/codex", {}, {}};
    place(elsewhere / "d/node");
    EXPECT_EQ(ToolLocator::launchProblem(location), std::nullopt);
    fs::remove(elsewhere / "d/node");
    // As from a login session whose PATH has no node.
    const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (elsewhere / "empty").c_str(), 1);
    // The result is kept in a variable so that PATH can be restored before it is compared. The
    // folder PATH names meanwhile was never created, so a node installed on the machine cannot be
    // found.
    const std::optional<std::string> problem = ToolLocator::launchProblem(location);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(problem, "Claude Code needs Node.js · node is not on PATH");
}

// The whole road: Codex behind a launcher whose interpreter is only in the
// launcher's own folder, which is not on this process's PATH.
TEST_F(ToolLocatorTest, ChildFindsTheInterpreterBesideIt)
{
    const std::string interpreter = "meterly-test-interpreter";
    // env starts this script with the launcher's path as its first argument. The shift drops that
    // path, and exec replaces the shell with the fake program, which gets the remaining arguments.
    place(home / ".local/bin" / interpreter,
        "#!/bin/sh\nshift\nexec " + test::fakeProgram("fake_codex").string() + " \"$@\"\n");
    place(home / ".local/bin/codex", "#!/usr/bin/env " + interpreter + "\n");
    CodexClient client = CodexClient::located(paths());
    ASSERT_EQ(client.executable, home / ".local/bin/codex");
    EXPECT_EQ(client.launchProblem, std::nullopt);
    client.timeout = 10;
    client.workingDirectory = home.path();
    // A live state needs an answer from the fake program, so the child must have found the
    // interpreter through the launcher's folder.
    EXPECT_EQ(client.read().kind(), UsageState::Kind::live);
}

} // namespace
} // namespace meterly
