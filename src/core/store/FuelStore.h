#pragma once

#include "core/claude/ClaudeStatusLineSetup.h"
#include "core/claude/ClaudeUsageProbe.h"
#include "core/model/Provider.h"
#include "core/model/UsageState.h"
#include "core/store/Executor.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"
#include "platform/HostPaths.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace meterly {

// The application's state: which providers are installed, one usage state per
// provider, refreshes, the Claude probe schedule and the Claude Code connect
// and disconnect actions. Confined to one thread (the GUI's main thread); the
// blocking reads run through the executor and come back to that thread.
class FuelStore {
public:
    enum class Property {
        installedProviders,
        states,
        refreshing,
        claudeSetup,
        claudeSetupMessage,
        claudeProbeAt,
        claudeProbeOutcome,
    };
    using Observer = std::function<void(Property)>;

    // What the store reads the world through; every member has a default.
    struct Environment {
        HostPaths paths = HostPaths::current();
        std::string executablePath;
        std::function<Instant()> clock = &currentInstant;
        std::function<TimeZone()> timeZone = &TimeZone::current;
        // ChatGPT's state; blocking, run through the executor.
        std::function<UsageState()> readChatGPT;
        // Copilot's state; blocking, run through the executor.
        std::function<UsageState()> readCopilot;
        std::function<ClaudeStatusLineSetup()> makeClaudeSetup;
        std::function<std::optional<ClaudeUsageProbe>()> makeClaudeProbe;
        // Runs a probe; blocking, run through the executor.
        std::function<ClaudeUsageProbe::Outcome(const ClaudeUsageProbe&)> runProbe;
    };

    static constexpr double kStaleAfter = 900;
    static constexpr double kProbeInterval = 300;
    static constexpr double kForcedProbeInterval = 60;
    // A monthly window changes slowly and each read starts the Copilot CLI:
    // read at the first refresh, then at most this often unless forced.
    static constexpr double kCopilotInterval = 300;

    FuelStore(Environment environment, Executor& executor);
    FuelStore(const FuelStore&) = delete;
    FuelStore& operator=(const FuelStore&) = delete;

    const std::vector<Provider>& installedProviders() const { return m_installedProviders; }
    const std::map<Provider, UsageState>& states() const { return m_states; }
    bool refreshing() const { return m_refreshing; }
    std::optional<ClaudeStatusLineSetup::Status> claudeSetup() const { return m_claudeSetup; }
    const std::optional<std::string>& claudeSetupMessage() const { return m_claudeSetupMessage; }
    std::optional<Instant> claudeProbeAt() const { return m_claudeProbeAt; }
    const std::optional<ClaudeUsageProbe::Outcome>& claudeProbeOutcome() const { return m_claudeProbeOutcome; }

    void addObserver(Observer observer) { m_observers.push_back(std::move(observer)); }
    // Called at the end of every refresh that ran.
    std::function<void()> didUpdate;

    // Starts a refresh unless one runs; `force` shortens the probe throttle.
    // `asked` is the user's own Refresh: Copilot is read whatever its throttle
    // says (opening the popover forces, but leaves Copilot's five minutes).
    void refresh(bool force, bool asked = false);
    void connectClaude();
    void disconnectClaude();
    void clearClaudeSetupMessage() { setClaudeSetupMessage(std::nullopt); }

    std::vector<Provider> liveProviders(Instant now) const;
    UsageState displayState(Provider provider, Instant now) const;
    // The next instant after `now` at which what displayState shows changes
    // by the clock alone (a window resets, a live state turns stale), if any.
    std::optional<Instant> nextDisplayChange(Instant now) const;
    bool claudeNeedsSetup(Instant now) const;

    static std::vector<Provider> detectInstalledProviders(const HostPaths& paths);
    // The texts the actions leave for the user; `setup` names the backup.
    static std::string connectMessage(ClaudeStatusLineSetup::Status before,
        const ClaudeStatusLineSetup::Outcome& outcome, const ClaudeStatusLineSetup& setup);
    static std::string disconnectMessage(
        const ClaudeStatusLineSetup::Outcome& outcome, const ClaudeStatusLineSetup& setup);
    static UsageState fallbackState(ClaudeStatusLineSetup::Status status);

private:
    void claudeStep(bool force, std::function<void()> done);
    UsageState mergeClaude(const UsageState& cacheState) const;
    void finishRefresh();

    void notify(Property property);
    void setInstalledProviders(std::vector<Provider> providers);
    void setState(Provider provider, UsageState state);
    void setRefreshing(bool refreshing);
    void setClaudeSetup(std::optional<ClaudeStatusLineSetup::Status> status);
    void setClaudeSetupMessage(std::optional<std::string> message);
    void setClaudeProbeAt(std::optional<Instant> at);
    void setClaudeProbeOutcome(std::optional<ClaudeUsageProbe::Outcome> outcome);

    Environment m_environment;
    Executor& m_executor;
    std::vector<Observer> m_observers;

    std::vector<Provider> m_installedProviders;
    std::map<Provider, UsageState> m_states;
    bool m_refreshing = false;
    std::optional<ClaudeStatusLineSetup::Status> m_claudeSetup;
    std::optional<std::string> m_claudeSetupMessage;
    std::optional<Instant> m_claudeProbeAt;
    std::optional<ClaudeUsageProbe::Outcome> m_claudeProbeOutcome;

    // The parts of a running refresh.
    bool m_chatGPTPending = false;
    bool m_claudePending = false;
    bool m_copilotPending = false;
    std::optional<UsageState> m_chatGPTResult;
    std::optional<UsageState> m_copilotResult;
    std::optional<Instant> m_copilotReadAt;
};

} // namespace meterly
