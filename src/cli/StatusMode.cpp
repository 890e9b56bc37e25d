#include "cli/StatusMode.h"

#include "core/model/Pace.h"
#include "core/store/Executor.h"
#include "core/store/FuelStore.h"
#include "core/time/IsoTime.h"
#include "platform/ChildProcess.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace meterly {
namespace {

using json = nlohmann::ordered_json;

// These names are part of the JSON output and need not match the kinds: authRequired is written as
// "signedOut". No state at all means that the read did not finish in time.
std::string stateName(const std::optional<UsageState>& state)
{
    if (!state)
        return "timedOut";
    switch (state->kind()) {
    case UsageState::Kind::unavailable: return "unavailable";
    case UsageState::Kind::unsupported: return "unsupported";
    case UsageState::Kind::live: return "live";
    case UsageState::Kind::demo: return "demo";
    case UsageState::Kind::loading: return "loading";
    case UsageState::Kind::authRequired: return "signedOut";
    case UsageState::Kind::freePlan: return "freePlan";
    }
    return "unavailable";
}

std::string percentText(double remaining)
{
    return std::to_string(static_cast<long long>(std::round(remaining))) + "%";
}

void printStatus(const FuelStore& store, const StatusOptions& options, bool asJson, Output& out);

} // namespace

int runStatus(const StatusOptions& options, Output& out, Output& err)
{
    const bool asJson = options.format == "json";
    if (options.format && !asJson && *options.format != "text") {
        err << "meterly: --status --format takes text or json\n";
        return 1;
    }
    readEverySource(options, err, [&](const FuelStore& store) { printStatus(store, options, asJson, out); });
    return 0;
}

void readEverySource(const StatusOptions& options, Output& err, const std::function<void(const FuelStore&)>& use)
{
    MainQueue queue;
    std::optional<FuelStore> store;
    {
        // Reads still running at the end are left behind (their children
        // are ended below), not waited for.
        ThreadExecutor executor([&queue](Executor::Continuation continuation) { queue.post(std::move(continuation)); },
            std::chrono::milliseconds(0));
        FuelStore::Environment environment;
        environment.paths = options.context.paths;
        environment.executablePath = options.context.executablePath;
        environment.clock = options.context.clock;
        environment.timeZone = options.context.timeZone;
        environment.readers = options.readers;
        store.emplace(std::move(environment), executor);
        store->refresh(true, true);
        queue.runUntil([&store] { return !store->refreshing(); }, std::chrono::steady_clock::now() + options.patience);
        ChildProcess::killAll();
    }
    for (const std::string& problem : store->settingsProblems())
        err << "meterly: " << problem << "\n";
    use(*store);
}

namespace {

void printStatus(const FuelStore& store, const StatusOptions& options, bool asJson, Output& out)
{
    const Instant now = options.context.clock();
    const TimeZone zone = options.context.timeZone();
    json sources = json::array();
    for (const Source& source : store.sources()) {
        const auto found = store.states().find(source);
        const std::optional<UsageState> state
            = found == store.states().end() ? std::nullopt : std::optional(store.displayState(source, now));
        const std::string summary = state ? state->summary() : "Timed out";
        const UsageSnapshot* snapshot = state && state->kind() == UsageState::Kind::live ? state->snapshot() : nullptr;
        json windows = json::array();
        std::string line = sourceName(source) + ": " + summary;
        for (const UsageWindow& window : snapshot ? snapshot->windows : std::vector<UsageWindow>{}) {
            const WindowKind kind = window.kind;
            const FuelWindow& fuel = window.fuel;
            windows.push_back({{"kind", windowKindName(kind)},
                {"scope", window.scope.empty() ? json(nullptr) : json(window.scope)}, {"percentLeft", fuel.remaining},
                {"resetsAt", fuel.resetsAt ? json(isoTime(*fuel.resetsAt)) : json(nullptr)},
                {"observedAt", isoTime(snapshot->observedAt)}});
            line += " · " + windowWords(window) + " " + percentText(fuel.remaining) + " left";
            if (fuel.resetsAt)
                line += ", resets "
                    + (windowKindResetsByDay(kind) ? dayText(*fuel.resetsAt, zone)
                                                   : clockText(*fuel.resetsAt, now, zone));
        }
        sources.push_back({{"provider", std::string(rawValue(source.provider))},
            {"account",
                {{"label", source.account.label.empty() ? json(nullptr) : json(source.account.label)},
                    {"folder", source.isDefault() ? json(nullptr) : json(source.account.folder.string())},
                    {"who", source.account.who.empty() ? json(nullptr) : json(source.account.who)}}},
            {"state", stateName(state)}, {"summary", summary}, {"windows", windows}});
        if (!asJson)
            out << line << "\n";
    }
    if (asJson)
        out << sources.dump(2) << "\n";
    else if (sources.empty())
        out << "No " << readProviderNames("or") << " here\n";
}

} // namespace

} // namespace meterly
