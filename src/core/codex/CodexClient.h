#pragma once

#include "core/model/UsageState.h"
#include "core/tools/ToolLocator.h"
#include "platform/ChildProcess.h"
#include "platform/HostPaths.h"

#include <filesystem>
#include <optional>

namespace meterly {

// Reads ChatGPT's quota through `codex app-server`: one short-lived child per
// read, and every outcome, failures included, is a state.
struct CodexClient {
    static constexpr double kDefaultTimeout = 15;

    std::optional<std::filesystem::path> executable;
    // Why the Codex found cannot start (a broken METERLY_CODEX, node missing):
    // reported as the state instead of running it.
    std::optional<std::string> launchProblem;
    double timeout = kDefaultTimeout; // seconds, for the whole conversation
    std::filesystem::path workingDirectory = defaultWorkingDirectory();
    // Set for Codex: the account's folder (CODEX_HOME) when it is not the default.
    ChildProcess::Variables variables;

    // A client for the Codex that ToolLocator finds.
    static CodexClient located(const HostPaths& paths);
    // The user's temporary directory ($TMPDIR, else /tmp).
    static std::filesystem::path defaultWorkingDirectory();

    UsageState read() const;
};

} // namespace meterly
