#include "core/store/FuelStore.h"

#include "core/claude/ClaudeCache.h"
#include "core/claude/ClaudeUsageScreen.h"
#include "core/codex/CodexClient.h"
#include "core/copilot/CopilotClient.h"
#include "core/tools/ToolLocator.h"
#include "platform/FileIO.h"

#include <algorithm>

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
    if (!e.readChatGPT) {
        e.readChatGPT = [paths = e.paths] {
            CodexClient client = CodexClient::located(paths);
            client.timeout = CodexClient::kDefaultTimeout;
            return client.read();
        };
    }
    if (!e.readCopilot) {
        e.readCopilot = [paths = e.paths] {
            CopilotClient client = CopilotClient::located(paths);
            client.timeout = CopilotClient::kDefaultTimeout;
            return client.read();
        };
    }
    if (!e.makeClaudeSetup)
        e.makeClaudeSetup
            = [paths = e.paths, exe = e.executablePath] { return ClaudeStatusLineSetup::make(paths, exe); };
    if (!e.makeClaudeProbe) {
        e.makeClaudeProbe = [paths = e.paths]() -> std::optional<ClaudeUsageProbe> {
            ClaudeUsageProbe probe;
            probe.executable = ClaudeUsageProbe::findExecutable(paths);
            if (!probe.executable)
                return std::nullopt;
            probe.workingDirectory = ClaudeUsageProbe::defaultWorkingDirectory(paths);
            probe.timeout = ClaudeUsageProbe::kDefaultTimeout;
            return probe;
        };
    }
    if (!e.runProbe)
        e.runProbe = [](const ClaudeUsageProbe& probe) { return probe.run(); };
    m_installedProviders = detectInstalledProviders(e.paths);
}

std::vector<Provider> FuelStore::detectInstalledProviders(const HostPaths& paths)
{
    const std::string home = paths.home.string();
    auto app = [&](const std::string& name) {
        return FileIO::exists(paths.underRoot("/Applications/" + name + ".app").string())
            || FileIO::exists(home + "/Applications/" + name + ".app");
    };
    auto tool = [&](Tool which) { return ToolLocator::locate(which, paths).installed(); };
    std::vector<Provider> installed;
    if (app("ChatGPT") || app("Codex") || tool(Tool::codex))
        installed.push_back(Provider::chatGPT);
    if (app("Claude") || tool(Tool::claude) || FileIO::exists(home + "/.claude/settings.json"))
        installed.push_back(Provider::claude);
    if (app("Grok Bot") || app("GrokBot") || app("Grok"))
        installed.push_back(Provider::grokBot);
    if (tool(Tool::copilot))
        installed.push_back(Provider::copilot);
    return installed;
}

void FuelStore::refresh(bool force, bool asked)
{
    if (m_refreshing)
        return;
    setRefreshing(true);
    setInstalledProviders(detectInstalledProviders(m_environment.paths));
    const auto installed = [this](Provider provider) {
        return std::find(m_installedProviders.begin(), m_installedProviders.end(), provider)
            != m_installedProviders.end();
    };
    if (installed(Provider::grokBot))
        setState(Provider::grokBot, UsageState::unsupported(Provider::grokBot));

    m_chatGPTResult.reset();
    m_copilotResult.reset();
    m_chatGPTPending = installed(Provider::chatGPT);
    m_claudePending = true;
    const Instant now = m_environment.clock();
    m_copilotPending = installed(Provider::copilot)
        && (asked || !m_copilotReadAt || !(age(now, *m_copilotReadAt) < kCopilotInterval));
    if (m_copilotPending) {
        m_copilotReadAt = now;
        m_executor.run([this, read = m_environment.readCopilot]() -> Executor::Continuation {
            UsageState state = read();
            return [this, state = std::move(state)] {
                m_copilotResult = state;
                m_copilotPending = false;
                finishRefresh();
            };
        });
    }
    if (m_chatGPTPending) {
        m_executor.run([this, read = m_environment.readChatGPT]() -> Executor::Continuation {
            UsageState state = read();
            return [this, state = std::move(state)] {
                m_chatGPTResult = state;
                m_chatGPTPending = false;
                finishRefresh();
            };
        });
    }
    claudeStep(force, [this] {
        m_claudePending = false;
        finishRefresh();
    });
}

void FuelStore::finishRefresh()
{
    if (m_chatGPTPending || m_claudePending || m_copilotPending || !m_refreshing)
        return;
    if (m_chatGPTResult)
        setState(Provider::chatGPT, *m_chatGPTResult);
    if (m_copilotResult)
        setState(Provider::copilot, *m_copilotResult);
    m_chatGPTResult.reset();
    m_copilotResult.reset();
    setRefreshing(false);
    if (didUpdate)
        didUpdate();
}

UsageState FuelStore::fallbackState(ClaudeStatusLineSetup::Status status)
{
    using Status = ClaudeStatusLineSetup::Status;
    switch (status) {
    case Status::claudeCodeMissing: return UsageState::unavailable("Needs Claude Code to report quota");
    case Status::notConnected:
    case Status::otherStatusLine: return UsageState::unavailable("Claude Code not connected");
    case Status::unreadableSettings: return UsageState::unavailable("Claude Code settings unreadable");
    case Status::connected: return UsageState::unavailable("Connected · send a message in Claude Code");
    }
    return UsageState::unavailable("Claude Code not connected");
}

void FuelStore::claudeStep(bool force, std::function<void()> done)
{
    if (std::find(m_installedProviders.begin(), m_installedProviders.end(), Provider::claude)
        == m_installedProviders.end()) {
        setClaudeSetup(std::nullopt);
        done();
        return;
    }
    const ClaudeStatusLineSetup setup = m_environment.makeClaudeSetup();
    const ClaudeStatusLineSetup::Status status = setup.status();
    setClaudeSetup(status);

    const Instant now = m_environment.clock();
    std::optional<ClaudeCache> cache
        = ClaudeCache::load(ClaudeCache::location(m_environment.paths), ClaudeCache::kApplicationReadLimit);
    UsageState cacheState = cache ? cache->usageState(now) : fallbackState(status);
    // Without fresh data, why Claude Code cannot run says more than the status line's state.
    if (cacheState.kind() != UsageState::Kind::live) {
        if (auto problem = ToolLocator::launchProblem(ToolLocator::locate(Tool::claude, m_environment.paths)))
            cacheState = UsageState::unavailable(*problem);
    }

    const double interval = force ? kForcedProbeInterval : kProbeInterval;
    const bool due = !m_claudeProbeAt || age(now, *m_claudeProbeAt) >= interval;
    std::optional<ClaudeUsageProbe> probe = due ? m_environment.makeClaudeProbe() : std::nullopt;
    if (!probe) {
        setState(Provider::claude, mergeClaude(cacheState));
        done();
        return;
    }
    setClaudeProbeAt(m_environment.clock());
    m_executor.run([this, probe = std::move(*probe), run = m_environment.runProbe, cacheState,
                       done = std::move(done)]() -> Executor::Continuation {
        ClaudeUsageProbe::Outcome outcome = run(probe);
        return [this, outcome = std::move(outcome), cacheState, done] {
            setClaudeProbeOutcome(outcome);
            setState(Provider::claude, mergeClaude(cacheState));
            done();
        };
    });
}

UsageState FuelStore::mergeClaude(const UsageState& cacheState) const
{
    const Instant now = m_environment.clock();
    using Kind = ClaudeUsageProbe::Outcome::Kind;
    std::optional<UsageSnapshot> probeSnapshot;
    if (m_claudeProbeOutcome && m_claudeProbeOutcome->kind == Kind::usage) {
        UsageSnapshot snapshot
            = ClaudeUsageScreen::snapshot(m_claudeProbeOutcome->reading, now, m_environment.timeZone());
        if (snapshot.hasWindows() && age(now, snapshot.observedAt) <= kStaleAfter)
            probeSnapshot = std::move(snapshot);
    }
    const bool cacheLive = cacheState.kind() == UsageState::Kind::live;
    if (probeSnapshot) {
        if (cacheLive && cacheState.snapshot()->observedAt > probeSnapshot->observedAt)
            return cacheState;
        return UsageState::live(std::move(*probeSnapshot));
    }
    if (cacheLive)
        return cacheState;
    if (m_claudeProbeOutcome && m_claudeProbeOutcome->kind == Kind::signInRequired)
        return UsageState::unavailable("Sign in to Claude Code");
    if (m_claudeProbeOutcome && m_claudeProbeOutcome->kind == Kind::noPlanUsage)
        return UsageState::unavailable("Claude plan usage not available");
    return cacheState;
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

void FuelStore::connectClaude()
{
    const ClaudeStatusLineSetup setup = m_environment.makeClaudeSetup();
    const ClaudeStatusLineSetup::Status before = setup.status();
    setClaudeSetupMessage(connectMessage(before, setup.connect(m_environment.clock()), setup));
    refresh(false);
}

void FuelStore::disconnectClaude()
{
    const ClaudeStatusLineSetup setup = m_environment.makeClaudeSetup();
    setClaudeSetupMessage(disconnectMessage(setup.disconnect(m_environment.clock()), setup));
    refresh(false);
}

std::vector<Provider> FuelStore::liveProviders(Instant now) const
{
    std::vector<Provider> live;
    for (Provider provider : m_installedProviders) {
        auto entry = m_states.find(provider);
        if (entry == m_states.end() || entry->second.kind() != UsageState::Kind::live)
            continue;
        const UsageSnapshot& snapshot = *entry->second.snapshot();
        const double snapshotAge = age(now, snapshot.observedAt);
        if (!(snapshotAge >= 0 && snapshotAge <= kStaleAfter))
            continue;
        const auto windows = snapshot.windows();
        if (std::any_of(windows.begin(), windows.end(), [now](const std::optional<FuelWindow>* window) {
                return *window && (!(*window)->resetsAt || *(*window)->resetsAt > now);
            }))
            live.push_back(provider);
    }
    return live;
}

UsageState FuelStore::displayState(Provider provider, Instant now) const
{
    auto entry = m_states.find(provider);
    if (entry == m_states.end())
        return readsLive(provider) ? UsageState::loading() : UsageState::unsupported(provider);
    const UsageState& state = entry->second;
    if (state.kind() != UsageState::Kind::live)
        return state;
    UsageSnapshot snapshot = *state.snapshot();
    if (!(age(now, snapshot.observedAt) <= kStaleAfter))
        return UsageState::unavailable("Usage is stale · refresh");
    for (std::optional<FuelWindow>* window : snapshot.windows()) {
        if (*window && (*window)->resetsAt && *(*window)->resetsAt <= now)
            window->reset();
    }
    return UsageState::live(std::move(snapshot));
}

std::optional<Instant> FuelStore::nextDisplayChange(Instant now) const
{
    std::optional<Instant> next;
    auto consider = [&](Instant at) {
        if (at > now && (!next || at < *next))
            next = at;
    };
    for (const auto& [provider, state] : m_states) {
        if (state.kind() != UsageState::Kind::live)
            continue;
        const UsageSnapshot& snapshot = *state.snapshot();
        consider(snapshot.observedAt + Seconds(kStaleAfter));
        for (const std::optional<FuelWindow>* window : snapshot.windows()) {
            if (*window && (*window)->resetsAt)
                consider(*(*window)->resetsAt);
        }
    }
    return next;
}

bool FuelStore::claudeNeedsSetup(Instant now) const
{
    const auto live = liveProviders(now);
    return std::find(m_installedProviders.begin(), m_installedProviders.end(), Provider::claude)
        != m_installedProviders.end()
        && std::find(live.begin(), live.end(), Provider::claude) == live.end();
}

void FuelStore::notify(Property property)
{
    for (const Observer& observer : m_observers)
        observer(property);
}

void FuelStore::setInstalledProviders(std::vector<Provider> providers)
{
    if (providers == m_installedProviders)
        return;
    m_installedProviders = std::move(providers);
    notify(Property::installedProviders);
}

void FuelStore::setState(Provider provider, UsageState state)
{
    auto entry = m_states.find(provider);
    if (entry != m_states.end() && entry->second == state)
        return;
    m_states.insert_or_assign(provider, std::move(state));
    notify(Property::states);
}

void FuelStore::setRefreshing(bool refreshing)
{
    if (refreshing == m_refreshing)
        return;
    m_refreshing = refreshing;
    notify(Property::refreshing);
}

void FuelStore::setClaudeSetup(std::optional<ClaudeStatusLineSetup::Status> status)
{
    if (status == m_claudeSetup)
        return;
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

void FuelStore::setClaudeProbeAt(std::optional<Instant> at)
{
    if (at == m_claudeProbeAt)
        return;
    m_claudeProbeAt = at;
    notify(Property::claudeProbeAt);
}

void FuelStore::setClaudeProbeOutcome(std::optional<ClaudeUsageProbe::Outcome> outcome)
{
    if (outcome == m_claudeProbeOutcome)
        return;
    m_claudeProbeOutcome = std::move(outcome);
    notify(Property::claudeProbeOutcome);
}

} // namespace meterly
