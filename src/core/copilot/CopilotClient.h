#pragma once

#include "core/model/UsageState.h"
#include "platform/ChildProcess.h"
#include "platform/HostPaths.h"

#include <filesystem>
#include <optional>
#include <string>

namespace meterly {

// Reads Copilot's monthly premium requests through the user's own Copilot CLI
// (`copilot --headless --stdio`, JSON-RPC with LSP framing): one short-lived
// child per read, which keeps the credentials; every outcome is a state.
struct CopilotClient {
    static constexpr double kDefaultTimeout = 15;

    std::optional<std::filesystem::path> executable;
    // Why the CLI found cannot start: reported as the state instead of running it.
    std::optional<std::string> launchProblem;
    double timeout = kDefaultTimeout; // seconds, for the whole conversation
    std::filesystem::path workingDirectory;
    // Set for the CLI: the account's folder (COPILOT_HOME) when it is not the default.
    ChildProcess::Variables variables;

    // A client for the Copilot CLI that ToolLocator finds.
    static CopilotClient located(const HostPaths& paths);

    UsageState read() const;

    // The summary of a CLI that is not signed in.
    static constexpr const char* kNotSignedIn = "Not signed in · run copilot login";
};

} // namespace meterly
