#include "cli/StoreModes.h"

#include "core/settings/AccountSettings.h"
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

namespace {

// The Claude account `which` names, or the default one; none (said on `err`)
// when the settings file has no such account.
std::optional<Account> claudeAccount(const HostPaths& paths, const std::optional<std::string>& which, Output& err)
{
    if (!which)
        return Account{};
    const AccountSettings settings = AccountSettings::load(paths);
    for (const std::string& problem : settings.problems)
        err << "meterly: " << problem << "\n";
    if (std::optional<Source> found = which->empty() ? std::nullopt : settings.find(paths, Provider::claude, *which))
        return found->account;
    err << "meterly: --account names no Claude account of meterly --accounts: \"" << *which << "\"\n";
    return std::nullopt;
}

} // namespace

int runConnectClaude(Output& out, Output& err, const HostPaths& paths, const std::string& executablePath, Instant now,
    const std::optional<std::string>& which)
{
    const std::optional<Account> account = claudeAccount(paths, which, err);
    if (!account)
        return 1;
    const ClaudeStatusLineSetup setup = ClaudeStatusLineSetup::make(paths, executablePath, *account);
    const ClaudeStatusLineSetup::Status before = setup.status();
    const ClaudeStatusLineSetup::Outcome outcome = setup.connect(now);
    if (!outcome) {
        err << ClaudeStatusLineSetup::errorMessage(outcome.error()) << "\n";
        return 1;
    }
    out << FuelStore::connectMessage(before, outcome, setup) << "\n";
    return 0;
}

int runDisconnectClaude(Output& out, Output& err, const HostPaths& paths, const std::string& executablePath,
    Instant now, const std::optional<std::string>& which)
{
    const std::optional<Account> account = claudeAccount(paths, which, err);
    if (!account)
        return 1;
    const ClaudeStatusLineSetup setup = ClaudeStatusLineSetup::make(paths, executablePath, *account);
    const ClaudeStatusLineSetup::Outcome outcome = setup.disconnect(now);
    if (!outcome) {
        err << ClaudeStatusLineSetup::errorMessage(outcome.error()) << "\n";
        return 1;
    }
    out << FuelStore::disconnectMessage(outcome, setup) << "\n";
    return 0;
}

} // namespace meterly
