/*
 * Runs the command-line modes that report on the providers and that connect or disconnect Claude
 * Code, each returning the process's exit status. The check walks the detected providers and
 * prints one line for each from its reader. The connect and disconnect modes build a
 * ClaudeStatusLineSetup, run one action on it, and write either the store's message to `out` or
 * the error to `err`.
 */
#include "cli/StoreModes.h"

#include "core/store/FuelStore.h"

#include <algorithm>

namespace meterly {

int runCheckConnections(
    Output& out, const HostPaths& paths, const std::function<Instant()>& clock, const Readers& readers)
{
    const std::vector<Provider> installed = FuelStore::detectInstalledProviders(readers, paths);
    out << "Installed providers: ";
    for (std::size_t i = 0; i < installed.size(); ++i)
        out << (i ? ", " : "") << displayName(installed[i]);
    out << "\n";
    // The heading keeps the order of detection; the checks run by rank, and the stable sort leaves
    // providers of equal rank in detection order.
    std::vector<Provider> order = installed;
    std::stable_sort(order.begin(), order.end(),
        [](Provider a, Provider b) { return info(a).connectionCheckRank < info(b).connectionCheckRank; });
    const ReaderContext context{paths, HostPaths::executablePath("meterly"), clock, &TimeZone::current};
    for (Provider provider : order) {
        out.flush(); // a read may take a while
        out << readerFor(readers, provider)->connectionLine(context) << "\n";
    }
    return 0;
}

int runConnectClaude(Output& out, Output& err, const HostPaths& paths, const std::string& executablePath, Instant now)
{
    const ClaudeStatusLineSetup setup = ClaudeStatusLineSetup::make(paths, executablePath);
    // Taken before connect changes the settings, because the message depends on the state they
    // were in.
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
