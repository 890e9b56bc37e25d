#include "cli/StoreModes.h"

#include "core/claude/ClaudeCache.h"
#include "core/codex/CodexClient.h"
#include "core/copilot/CopilotClient.h"
#include "core/store/FuelStore.h"

#include <algorithm>

namespace meterly {
namespace {

bool contains(const std::vector<Provider>& providers, Provider provider)
{
    return std::find(providers.begin(), providers.end(), provider) != providers.end();
}

} // namespace

int runCheckConnections(Output& out, const HostPaths& paths, const std::function<Instant()>& clock)
{
    const std::vector<Provider> installed = FuelStore::detectInstalledProviders(paths);
    out << "Installed providers: ";
    for (std::size_t i = 0; i < installed.size(); ++i)
        out << (i ? ", " : "") << displayName(installed[i]);
    out << "\n";
    out.flush(); // the Codex read may take a while

    if (contains(installed, Provider::chatGPT)) {
        CodexClient client = CodexClient::located(paths);
        client.timeout = CodexClient::kDefaultTimeout;
        const UsageState state = client.read();
        const UsageSnapshot* snapshot = state.kind() == UsageState::Kind::live || state.kind() == UsageState::Kind::demo
            ? state.snapshot()
            : nullptr;
        out << "ChatGPT: " << state.summary()
            << "; five-hour available: " << (snapshot && snapshot->fiveHour ? "true" : "false")
            << "; weekly available: " << (snapshot && snapshot->weekly ? "true" : "false") << "\n";
    }
    if (contains(installed, Provider::grokBot))
        out << UsageState::unsupported(Provider::grokBot).summary() << "\n";
    if (contains(installed, Provider::claude)) {
        // No size limit here, unlike the application's read.
        const std::optional<ClaudeCache> cache = ClaudeCache::load(ClaudeCache::location(paths), std::nullopt);
        // Judged now, not when the check began: the Codex read may have taken its 15 s.
        if (cache)
            out << "Claude: " << cache->usageState(clock()).summary() << "\n";
        else
            out << "Claude: status line bridge not connected\n";
    }
    if (contains(installed, Provider::copilot)) {
        out.flush();
        CopilotClient client = CopilotClient::located(paths);
        const UsageState state = client.read();
        const UsageSnapshot* snapshot = state.kind() == UsageState::Kind::live ? state.snapshot() : nullptr;
        out << "Copilot: " << state.summary()
            << "; monthly available: " << (snapshot && snapshot->monthly ? "true" : "false") << "\n";
    }
    return 0;
}

int runConnectClaude(Output& out, Output& err, const HostPaths& paths, const std::string& executablePath, Instant now)
{
    const ClaudeStatusLineSetup setup = ClaudeStatusLineSetup::make(paths, executablePath);
    const ClaudeStatusLineSetup::Status before = setup.status();
    const ClaudeStatusLineSetup::Outcome outcome = setup.connect(now);
    if (!outcome) {
        err << ClaudeStatusLineSetup::errorMessage(outcome.error()) << "\n";
        return 1;
    }
    out << FuelStore::connectMessage(before, outcome, setup) << "\n";
    return 0;
}

int runDisconnectClaude(
    Output& out, Output& err, const HostPaths& paths, const std::string& executablePath, Instant now)
{
    const ClaudeStatusLineSetup setup = ClaudeStatusLineSetup::make(paths, executablePath);
    const ClaudeStatusLineSetup::Outcome outcome = setup.disconnect(now);
    if (!outcome) {
        err << ClaudeStatusLineSetup::errorMessage(outcome.error()) << "\n";
        return 1;
    }
    out << FuelStore::disconnectMessage(outcome, setup) << "\n";
    return 0;
}

} // namespace meterly
