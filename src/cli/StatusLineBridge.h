#pragma once

#include "core/time/Instant.h"
#include "platform/HostPaths.h"

#include "cli/Output.h"
#include <filesystem>
#include <functional>
#include <string_view>

namespace meterly {

// `--claude-statusline`: Claude Code pipes its status-line JSON to standard
// input at every status-line refresh; the quota part goes into the cache file.
// Kept to one bounded read, one decode, one small atomic write and one line of
// output, since it runs several times a second. `configFolder` is the
// CLAUDE_CONFIG_DIR Claude Code ran with: each account has its own cache.
int runClaudeStatusLine(int input, Output& out, Output& err, const HostPaths& paths,
    const std::function<Instant()>& clock, std::string_view configFolder = {});

} // namespace meterly
