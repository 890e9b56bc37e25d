#pragma once

#include "core/time/Instant.h"
#include "platform/HostPaths.h"

#include "cli/Output.h"
#include <filesystem>
#include <functional>

namespace meterly {

// `--claude-statusline`: Claude Code pipes its status-line JSON to standard
// input at every status-line refresh; the quota part goes into the cache file.
// Kept to one bounded read, one decode, one small atomic write and one line of
// output, since it runs several times a second.
int runClaudeStatusLine(
    int input, Output& out, Output& err, const HostPaths& paths, const std::function<Instant()>& clock);

} // namespace meterly
