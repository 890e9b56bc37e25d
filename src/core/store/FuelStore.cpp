#include "core/store/FuelStore.h"

#include "core/reader/BuiltInReaders.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace meterly {
namespace {

double age(Instant now, Instant observed)
{
    return (now - observed).count();
}

} // namespace

FuelStore::FuelStore(Environment environment, Executor& executor)
    : m_environment(std::move(environment))
    , m_executor(executor)
{
    Environment& e = m_environment;
    if (e.executablePath.empty())
        e.executablePath = HostPaths::executablePath("meterly");
    if (e.readers.empty())
        e.readers = builtInReaders();
    if (!e.makeClaudeSetup)
        e.makeClaudeSetup = [paths = e.paths, exe = e.executablePath](
                                const Account& account) { return ClaudeStatusLineSetup::make(paths, exe, account); };
    if (!e.loadSettings)
        e.loadSettings
            = [paths = e.paths] { return Settings::load(paths, [](const char* name) { return std::getenv(name); }); };
    m_sources = findSources();
}

std::vector<Source> FuelStore::findSources()
{
    Settings loaded = m_environment.loadSettings();
    m_settingsProblems = loaded.problems;
    if (loaded.preferences.entries != m_preferences.entries) {
        m_preferences = std::move(loaded.preferences);
        notify(Property::preferences);
    }
    const AccountSettings& settings = loaded.accounts;
    std::vector<Source> sources;
    for (Provider provider : detectInstalledProviders(m_environment.readers, m_environment.paths)) {
        if (!readsLive(provider)) {
            sources.push_back(Source::of(provider));
            continue;
        }
        for (Source& source : settings.sourcesOf(provider)) {
            // Who an account is stays known across refreshes.
            auto known = std::find(m_sources.begin(), m_sources.end(), source);
            if (known != m_sources.end())
                source.account.who = known->account.who;
            sources.push_back(std::move(source));
        }
    }
    return sources;
}

std::vector<Source> FuelStore::shownSources() const
{
    std::vector<Source> sources;
    std::copy_if(m_sources.begin(), m_sources.end(), std::back_inserter(sources),
        [this](const Source& source) { return shown(source); });
    return sources;
}

void FuelStore::reloadSettings()
{
    setSources(findSources());
}

std::vector<std::string> FuelStore::settingsProblemsToTell()
{
    if (m_settingsProblems == m_settingsProblemsTold)
        return {};
    m_settingsProblemsTold = m_settingsProblems;
    return m_settingsProblems;
}

void FuelStore::updateClaudeSetup()
{
    const Instant now = m_environment.clock();
    std::optional<Source> chosen;
    for (const Source& source : m_sources) {
        if (source.provider != Provider::claude)
            continue;
        if (!chosen)
            chosen = source;
        auto state = m_states.find(source);
        if (state == m_states.end() || !isLive(state->second, now)) {
            chosen = source;
            break;
        }
    }
    setClaudeSetup(
        chosen, chosen ? std::optional(m_environment.makeClaudeSetup(chosen->account).status()) : std::nullopt);
}

ReaderContext FuelStore::context() const
{
    return {m_environment.paths, m_environment.executablePath, m_environment.clock, m_environment.timeZone};
}

std::vector<Provider> FuelStore::detectInstalledProviders(const Readers& readers, const HostPaths& paths)
{
    std::vector<Provider> installed;
    for (Provider provider : allProviders()) {
        // A provider without a reader in the table is passed over, so a caller that supplies its
        // own readers also narrows what can be detected.
        const ProviderReader* reader = readerFor(readers, provider);
        if (reader && reader->detect(paths))
            installed.push_back(provider);
    }
    return installed;
}

std::vector<Provider> FuelStore::detectInstalledProviders(const HostPaths& paths)
{
    return detectInstalledProviders(builtInReaders(), paths);
}

std::vector<Provider> FuelStore::liveProviders(Instant now) const
{
    std::vector<Provider> providers;
    for (const Source& source : liveSources(now)) {
        // Comparing with the last entry is enough to drop repeats, because the sources of one
        // provider stand next to each other in m_sources.
        if (providers.empty() || providers.back() != source.provider)
            providers.push_back(source.provider);
    }
    return providers;
}

std::vector<Provider> FuelStore::installedProviders() const
{
    std::vector<Provider> providers;
    for (const Source& source : m_sources) {
        if (providers.empty() || providers.back() != source.provider)
            providers.push_back(source.provider);
    }
    return providers;
}

void FuelStore::refresh(bool force, bool asked)
{
    if (m_refreshing)
        return;
    setRefreshing(true);
    setSources(findSources());
    // The card's state: whether Claude Code's status line is connected.
    updateClaudeSetup();

    // One for the loop itself, so that reads that end at once (an inline
    // executor) do not end the refresh before every source has begun.
    m_pending = 1;
    for (const Source& source : m_sources) {
        const ProviderReader* provider = readerFor(m_environment.readers, source.provider);
        if (!provider)
            continue;
        Reading& reading = m_readings[source];
        if (!reading.reader)
            reading.reader = provider->open(source.account, context());
        const Instant now = m_environment.clock();
        const double least = info(source.provider).leastInterval.count();
        if (!asked && reading.readAt && (now - *reading.readAt).count() < least)
            continue;
        SourceReader::Plan plan = reading.reader->plan({now, force, asked});
        reading.readAt = now;
        if (plan.state)
            setState(source, std::move(*plan.state));
        if (!plan.job)
            continue;
        ++m_pending;
        // The reader lives as long as its job: the continuation may use it.
        m_executor.run([this, source, job = std::move(plan.job), keep = reading.reader]() -> Executor::Continuation {
            SourceReader::Finish finish = job();
            return [this, source, finish = std::move(finish), keep] {
                setState(source, finish());
                --m_pending;
                finishRefresh();
            };
        });
    }
    --m_pending;
    finishRefresh();
}

void FuelStore::finishRefresh()
{
    if (m_pending > 0 || !m_refreshing)
        return;
    // The account the card acts on may have turned live or stopped being.
    updateClaudeSetup();
    setRefreshing(false);
    if (didUpdate)
        didUpdate();
}

std::string FuelStore::connectMessage(ClaudeStatusLineSetup::Status before,
    const ClaudeStatusLineSetup::Outcome& outcome, const ClaudeStatusLineSetup& setup)
{
    if (!outcome)
        return ClaudeStatusLineSetup::errorMessage(outcome.error());
    std::string message = before == ClaudeStatusLineSetup::Status::otherStatusLine
        ? "Connected. Your own status line still shows in Claude Code."
        : "Connected.";
    // Beside the settings file's target: not in ~/.claude when settings.json is a link.
    if (*outcome)
        message += " Backup: " + setup.displayPath(**outcome);
    return message;
}

std::string FuelStore::disconnectMessage(
    const ClaudeStatusLineSetup::Outcome& outcome, const ClaudeStatusLineSetup& setup)
{
    if (!outcome)
        return ClaudeStatusLineSetup::errorMessage(outcome.error());
    std::string message = "Disconnected. Claude Code settings restored.";
    if (*outcome)
        message += " Backup: " + setup.displayPath(**outcome);
    return message;
}

void FuelStore::connectClaude(const Account& account)
{
    const ClaudeStatusLineSetup setup = m_environment.makeClaudeSetup(account);
    const ClaudeStatusLineSetup::Status before = setup.status();
    setClaudeSetupMessage(connectMessage(before, setup.connect(m_environment.clock()), setup));
    refresh(false);
}

void FuelStore::disconnectClaude(const Account& account)
{
    const ClaudeStatusLineSetup setup = m_environment.makeClaudeSetup(account);
    setClaudeSetupMessage(disconnectMessage(setup.disconnect(m_environment.clock()), setup));
    refresh(false);
}

bool FuelStore::isLive(const UsageState& state, Instant now)
{
    if (state.kind() != UsageState::Kind::live)
        return false;
    const UsageSnapshot& snapshot = *state.snapshot();
    const double snapshotAge = age(now, snapshot.observedAt);
    if (!(snapshotAge >= 0 && snapshotAge <= kStaleAfter))
        return false;
    return std::any_of(snapshot.windows.begin(), snapshot.windows.end(),
        [now](const UsageWindow& window) { return !window.fuel.resetsAt || *window.fuel.resetsAt > now; });
}

std::vector<Source> FuelStore::liveSources(Instant now) const
{
    std::vector<Source> live;
    for (const Source& source : m_sources) {
        if (!shown(source))
            continue;
        auto entry = m_states.find(source);
        if (entry != m_states.end() && isLive(entry->second, now))
            live.push_back(source);
    }
    return live;
}

UsageState FuelStore::displayState(const Source& source, Instant now) const
{
    auto entry = m_states.find(source);
    if (entry == m_states.end())
        return readsLive(source.provider) ? UsageState::loading() : UsageState::unsupported(source.provider);
    const UsageState& state = entry->second;
    if (state.kind() != UsageState::Kind::live)
        return state;
    UsageSnapshot snapshot = *state.snapshot();
    if (!(age(now, snapshot.observedAt) <= kStaleAfter))
        return UsageState::unavailable("Usage is stale · refresh");
    snapshot.removeIf(
        [now](const UsageWindow& window) { return window.fuel.resetsAt && *window.fuel.resetsAt <= now; });
    return UsageState::live(std::move(snapshot));
}

std::optional<Instant> FuelStore::nextDisplayChange(Instant now) const
{
    std::optional<Instant> next;
    auto consider = [&](Instant at) {
        if (at > now && (!next || at < *next))
            next = at;
    };
    for (const auto& [source, state] : m_states) {
        if (state.kind() != UsageState::Kind::live)
            continue;
        const UsageSnapshot& snapshot = *state.snapshot();
        consider(snapshot.observedAt + Seconds(kStaleAfter));
        for (const UsageWindow& window : snapshot.windows) {
            if (window.fuel.resetsAt)
                consider(*window.fuel.resetsAt);
        }
    }
    return next;
}

bool FuelStore::claudeNeedsSetup(Instant now) const
{
    const auto live = liveSources(now);
    for (const Source& source : m_sources) {
        // Without an installed Claude source the loop finds nothing and the answer is false, so no
        // setup is asked of users who lack the tool.
        if (source.provider == Provider::claude && std::find(live.begin(), live.end(), source) == live.end())
            return true;
    }
    return false;
}

void FuelStore::notify(Property property)
{
    // Observers run at once, in the order they were added. One must not add another from inside
    // its call, as that could move the vector under this loop.
    for (const Observer& observer : m_observers)
        observer(property);
}

void FuelStore::setSources(std::vector<Source> sources)
{
    if (sources == m_sources)
        return;
    m_sources = std::move(sources);
    notify(Property::installedProviders);
}

void FuelStore::setState(const Source& source, UsageState state)
{
    auto entry = m_states.find(source);
    if (entry != m_states.end() && entry->second == state)
        return;
    // Who the account is, once a read says, names it where it has no label.
    if (const UsageSnapshot* snapshot = state.snapshot(); snapshot && !snapshot->who.empty()) {
        auto shown = std::find(m_sources.begin(), m_sources.end(), source);
        if (shown != m_sources.end())
            shown->account.who = snapshot->who;
    }
    m_states.insert_or_assign(source, std::move(state));
    notify(Property::states);
}

void FuelStore::setRefreshing(bool refreshing)
{
    if (refreshing == m_refreshing)
        return;
    m_refreshing = refreshing;
    notify(Property::refreshing);
}

void FuelStore::setClaudeSetup(std::optional<Source> source, std::optional<ClaudeStatusLineSetup::Status> status)
{
    if (status == m_claudeSetup && source == m_claudeSetupSource)
        return;
    m_claudeSetupSource = std::move(source);
    m_claudeSetup = status;
    notify(Property::claudeSetup);
}

void FuelStore::setClaudeSetupMessage(std::optional<std::string> message)
{
    if (message == m_claudeSetupMessage)
        return;
    m_claudeSetupMessage = std::move(message);
    notify(Property::claudeSetupMessage);
}

} // namespace meterly
