#include "cli/StatusLineBridge.h"

#include "core/claude/ClaudeCache.h"
#include "platform/FileIO.h"

namespace meterly {

int runClaudeStatusLine(int input, Output& out, Output& err, const HostPaths& paths,
    const std::function<Instant()>& clock, std::string_view configFolder)
{
    // One byte past the limit, so that an input over it is recognised.
    std::optional<std::string> bytes = FileIO::readBounded(input, ClaudeCache::kInputLimit + 1);
    const bool stored = bytes && !paths.home.empty()
        && !ClaudeCache::storeStatusLine(
            *bytes, ClaudeCache::location(paths, ClaudeCache::accountOfConfigFolder(paths, configFolder)), clock());
    if (!stored) {
        err << "Meterly: status line input unavailable\n";
        return 1;
    }
    out << "Meterly · quota shared locally\n";
    return 0;
}

} // namespace meterly
