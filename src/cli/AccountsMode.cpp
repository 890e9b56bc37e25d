#include "cli/AccountsMode.h"

#include "core/settings/AccountSettings.h"
#include "core/store/FuelStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace meterly {
namespace {

using json = nlohmann::ordered_json;

std::optional<Provider> accountProvider(const std::string& name, Output& err)
{
    std::optional<Provider> provider = providerFromOption(name);
    if (!provider || !readsLive(*provider)) {
        err << "meterly: --accounts: the provider is one of " << readProviderOptions("or") << ", not \"" << name
            << "\"\n";
        return std::nullopt;
    }
    return provider;
}

// The home written as "~" in what is shown.
std::string shownFolder(const HostPaths& paths, const std::filesystem::path& folder)
{
    const std::filesystem::path relative = folder.lexically_relative(paths.home);
    if (!paths.home.empty() && !relative.empty() && *relative.begin() != "..")
        return relative == "." ? "~" : "~/" + relative.string();
    return folder.string();
}

std::string stateWord(const UsageState& state)
{
    switch (state.kind()) {
    case UsageState::Kind::live: return "live";
    case UsageState::Kind::authRequired: return "signedOut";
    case UsageState::Kind::freePlan: return "freePlan";
    case UsageState::Kind::loading: return "timedOut";
    default: return "unavailable";
    }
}

int list(const AccountsRequest& request, Output& out, Output& err)
{
    const bool asJson = request.read.format == "json";
    if (request.read.format && !asJson && *request.read.format != "text") {
        err << "meterly: --accounts --format takes text or json\n";
        return 1;
    }
    const HostPaths& paths = request.read.context.paths;
    readEverySource(request.read, err, [&](const FuelStore& store) {
        const Instant now = request.read.context.clock();
        json rows = json::array();
        std::vector<std::vector<std::string>> table{{"PROVIDER", "LABEL", "FOLDER", "WHO", "STATE"}};
        for (const Source& source : store.sources()) {
            if (!readsLive(source.provider))
                continue;
            const bool read = store.states().count(source) != 0;
            const UsageState state = store.displayState(source, now);
            const std::string folder = AccountSettings::folderOf(paths, source).string();
            const std::string who = source.account.who;
            rows.push_back({{"provider", info(source.provider).option},
                {"label", source.account.label.empty() ? json(nullptr) : json(source.account.label)},
                {"folder", folder}, {"default", source.isDefault()}, {"who", who.empty() ? json(nullptr) : json(who)},
                {"state", read ? stateWord(state) : "timedOut"}, {"summary", read ? state.summary() : "Timed out"}});
            table.push_back({info(source.provider).option,
                source.account.label.empty() ? (source.isDefault() ? "(default)" : "-") : source.account.label,
                shownFolder(paths, folder), who.empty() ? "-" : who, read ? state.summary() : "Timed out"});
        }
        if (asJson) {
            out << rows.dump(2) << "\n";
            return;
        }
        if (table.size() == 1) {
            out << "No " << readProviderNames("or") << " here\n";
            return;
        }
        std::vector<std::size_t> widths(table.front().size(), 0);
        for (const auto& row : table)
            for (std::size_t i = 0; i < row.size(); ++i)
                widths[i] = std::max(widths[i], row[i].size());
        for (const auto& row : table) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i)
                line += i + 1 < row.size() ? row[i] + std::string(widths[i] - row[i].size() + 2, ' ') : row[i];
            out << line << "\n";
        }
    });
    return 0;
}

} // namespace

int runAccounts(const AccountsRequest& request, Output& out, Output& err)
{
    const std::vector<std::string>& words = request.operands;
    const HostPaths& paths = request.read.context.paths;
    if (words.empty()) {
        if (request.label) {
            err << "meterly: --accounts takes --label only with add\n";
            return 1;
        }
        return list(request, out, err);
    }
    if (request.read.format) {
        err << "meterly: --accounts takes --format only to list the accounts\n";
        return 1;
    }
    if (words[0] == "add") {
        if (words.size() != 3) {
            err << "meterly: --accounts add takes a provider and a folder: add PROVIDER FOLDER [--label L]\n";
            return 1;
        }
        const std::optional<Provider> provider = accountProvider(words[1], err);
        if (!provider)
            return 1;
        auto added = AccountSettings::add(paths, *provider, words[2], request.label.value_or(""));
        if (!added) {
            err << "meterly: " << added.error() << "\n";
            return 1;
        }
        out << "Added " << sourceName(*added) << ": " << shownFolder(paths, AccountSettings::folderOf(paths, *added))
            << "\n";
        return 0;
    }
    if (words[0] == "remove") {
        if (request.label) {
            err << "meterly: --accounts takes --label only with add\n";
            return 1;
        }
        if (words.size() != 3) {
            err << "meterly: --accounts remove takes a provider and a label or folder: remove PROVIDER LABEL|FOLDER\n";
            return 1;
        }
        const std::optional<Provider> provider = accountProvider(words[1], err);
        if (!provider)
            return 1;
        auto removed = AccountSettings::remove(paths, *provider, words[2]);
        if (!removed) {
            err << "meterly: " << removed.error() << "\n";
            return 1;
        }
        out << "Removed " << sourceName(*removed) << " from Meterly; its folder "
            << shownFolder(paths, AccountSettings::folderOf(paths, *removed)) << " is left as it is\n";
        return 0;
    }
    err << "meterly: --accounts takes add or remove, not \"" << words[0] << "\"\n";
    return 1;
}

} // namespace meterly
