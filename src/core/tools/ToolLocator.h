#pragma once

#include "core/model/Provider.h"
#include "platform/HostPaths.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// Where a tool was found, and everywhere it was looked for.
struct ToolLocation {
    Tool tool;
    // The executable that runs; absent when nothing was found, or when the
    // override names something that cannot run.
    std::optional<std::filesystem::path> path;
    // The folders looked in, in order (the override's own folder when one is set).
    std::vector<std::filesystem::path> searched;
    // Set when the tool's override variable (METERLY_CODEX, …) names no
    // executable file.
    std::optional<std::string> overrideProblem;

    // Counts as installed: found, or chosen by the user even if broken.
    bool installed() const { return path.has_value() || overrideProblem.has_value(); }
};

// One list of places per tool, shared by detection, the Codex client, the
// probe and `--doctor`, the first executable file winning:
//   1. the user's explicit choice, the tool's override variable
//      (METERLY_CODEX, …), with no fallback when it names nothing runnable;
//   2. each absolute folder of PATH, in order: where the user's shell finds the
//      tool, Meterly runs that one;
//   3. the user folders a login session's PATH often lacks (npm's user prefix,
//      volta, bun, pnpm, the newest nvm Node.js holding the tool, and the
//      tool's own folders such as Claude Code's ~/.claude/local);
//   4. the system's folders.
namespace ToolLocator {
ToolLocation locate(const Tool& tool, const HostPaths& paths);
// The folders of steps 2 to 4, without repeats.
std::vector<std::filesystem::path> candidateFolders(const Tool& tool, const HostPaths& paths);

// Why a found tool cannot start although it is there: the override's
// problem, or the interpreter its launcher names (`#!/usr/bin/env node`)
// missing from the PATH the child will get. Empty when it can start.
std::optional<std::string> launchProblem(const ToolLocation& location);

// "v20.11.0" before "v9.11.2": the nvm folders newest first.
bool newerNodeVersion(std::string_view a, std::string_view b);

} // namespace ToolLocator

} // namespace meterly
