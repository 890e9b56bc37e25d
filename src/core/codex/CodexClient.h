#pragma once

#include "core/model/UsageState.h"
#include "platform/HostPaths.h"

#include <filesystem>
#include <optional>

namespace meterly {

// Reads ChatGPT's quota through `codex app-server`: one short-lived child per
// read, and every outcome, failures included, is a state.
struct CodexClient {
    static constexpr double kDefaultTimeout = 15;

    std::optional<std::filesystem::path> executable;
    double timeout = kDefaultTimeout; // seconds, for the whole conversation
    std::filesystem::path workingDirectory = defaultWorkingDirectory();

    // The first executable file among the fixed candidates; PATH is not searched.
    static std::optional<std::filesystem::path> findExecutable(const HostPaths& paths);
    // The user's temporary directory ($TMPDIR, else /tmp).
    static std::filesystem::path defaultWorkingDirectory();

    UsageState read() const;
};

} // namespace meterly
