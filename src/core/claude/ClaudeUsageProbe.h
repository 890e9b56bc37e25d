#pragma once

#include "core/claude/ClaudeUsageScreen.h"
#include "core/terminal/PTYSession.h"
#include "platform/HostPaths.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace meterly {

// Reads Claude's quota from Claude Code's `/usage` screen: runs `claude` on a
// pseudo-terminal in a private folder, answers the folder-trust question for
// that folder, types `/usage` like a patient typist and reads the screen.
struct ClaudeUsageProbe {
    struct Outcome {
        enum class Kind { usage, signInRequired, noPlanUsage, failed };
        Kind kind = Kind::failed;
        ClaudeUsageScreen::Reading reading; // for `usage` only

        static Outcome of(Kind kind) { return {kind, {}}; }
        friend bool operator==(const Outcome& a, const Outcome& b)
        {
            return a.kind == b.kind && (a.kind != Kind::usage || a.reading == b.reading);
        }
    };

    static constexpr int kRows = 50;
    static constexpr int kColumns = 120;
    static constexpr double kDefaultTimeout = 30;

    std::optional<std::filesystem::path> executable;
    std::filesystem::path workingDirectory;
    double timeout = kDefaultTimeout;
    // Set for Claude Code: the account's folder (CLAUDE_CONFIG_DIR) when it is not the default.
    ChildProcess::Variables variables;
    // How long a Usage tab with only the session block is given to turn out
    // "not signed in": the dialog is closed and the prompt's footer watched
    // (Claude Code shows "Not logged in" only after a while); if it does not
    // say so, the session is billed without a plan.
    double footerWait = kDefaultFooterWait;
    static constexpr double kDefaultFooterWait = 20;
    // Receives the final screen once, when the conversation ends.
    std::function<void(const std::string&)> debugScreen;

    // The Claude Code that ToolLocator finds, when it can start.
    static std::optional<std::filesystem::path> findExecutable(const HostPaths& paths);
    // The support folder's claude-usage-probe
    static std::filesystem::path defaultWorkingDirectory(const HostPaths& paths);
    static const std::vector<std::string>& arguments();
    static std::string_view caseName(Outcome::Kind kind);

    Outcome run() const;
    Outcome interact(PTYSession& session) const;
};

} // namespace meterly
