#pragma once

#include "core/claude/ClaudeStatusLineSetup.h"
#include "core/model/Source.h"
#include "core/model/UsageState.h"
#include "core/reader/ProviderReader.h"
#include "core/settings/Settings.h"
#include "core/store/Executor.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"
#include "platform/HostPaths.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meterly {

// The application's state: which sources are installed, one usage state per
// source, refreshes, and the Claude Code connect and disconnect actions.
// Confined to one thread (the GUI's main thread); the blocking reads run
// through the executor and come back to that thread. Each source's reading is
// published as it arrives: a slow source never holds back another's.
class FuelStore {
public:
    enum class Property {
        installedProviders,
        states,
        refreshing,
        claudeSetup,
        claudeSetupMessage,
        preferences,
    };
    using Observer = std::function<void(Property)>;

    // What the store reads the world through; every member has a default.
    struct Environment {
        HostPaths paths = HostPaths::current();
        std::string executablePath;
        std::function<Instant()> clock = &currentInstant;
        std::function<TimeZone()> timeZone = &TimeZone::current;
        // One reader per provider that can be shown; the built-in ones when empty.
        Readers readers;
        // The setup of one Claude account's status line.
        std::function<ClaudeStatusLineSetup(const Account&)> makeClaudeSetup;
        // The settings (the accounts beside the default ones, the
        // preferences), read again at every refresh and when asked; the
        // settings file's by default, with this process's environment.
        std::function<Settings()> loadSettings;
    };

    static constexpr double kStaleAfter = 900;

    FuelStore(Environment environment, Executor& executor);
    FuelStore(const FuelStore&) = delete;
    FuelStore& operator=(const FuelStore&) = delete;

    // The sources shown, in order: the providers found, each with its accounts.
    const std::vector<Source>& sources() const { return m_sources; }
    std::vector<Provider> installedProviders() const;
    const std::map<Source, UsageState>& states() const { return m_states; }
    bool refreshing() const { return m_refreshing; }
    // The Claude account the card and the menu act on: the first whose figures
    // are not live, else the first; and its status line's state.
    std::optional<Source> claudeSetupSource() const { return m_claudeSetupSource; }
    std::optional<ClaudeStatusLineSetup::Status> claudeSetup() const { return m_claudeSetup; }
    // The preferences as last read.
    const Preferences& preferences() const { return m_preferences.values; }
    const LoadedPreferences& loadedPreferences() const { return m_preferences; }
    // Reads the settings again (the file changed): the sources and the
    // preferences follow at once; observers hear `preferences`.
    void reloadSettings();
    // Whether a source is shown (not hidden by the preferences).
    bool shown(const Source& source) const { return !m_preferences.values.hides(source); }
    // The sources shown, in order: all but the hidden ones.
    std::vector<Source> shownSources() const;
    // What the settings file's last read found wrong, a line each.
    const std::vector<std::string>& settingsProblems() const { return m_settingsProblems; }
    // Those problems once each time they change, for a log: empty until they do.
    std::vector<std::string> settingsProblemsToTell();
    const std::optional<std::string>& claudeSetupMessage() const { return m_claudeSetupMessage; }
    const Readers& readers() const { return m_environment.readers; }

    void addObserver(Observer observer) { m_observers.push_back(std::move(observer)); }
    // Called at the end of every refresh that ran.
    std::function<void()> didUpdate;

    // Starts a refresh unless one runs; `force` shortens the probe throttle.
    // `asked` is the user's own Refresh: every source is read whatever its
    // least interval says (opening the popover forces, but leaves those).
    void refresh(bool force, bool asked = false);
    // On one Claude account's settings.json (the default account's by default).
    void connectClaude(const Account& account = {});
    void disconnectClaude(const Account& account = {});
    void clearClaudeSetupMessage() { setClaudeSetupMessage(std::nullopt); }

    std::vector<Source> liveSources(Instant now) const;
    // The providers of those, each once.
    std::vector<Provider> liveProviders(Instant now) const;
    UsageState displayState(const Source& source, Instant now) const;
    // The next instant after `now` at which what displayState shows changes
    // by the clock alone (a window resets, a live state turns stale), if any.
    std::optional<Instant> nextDisplayChange(Instant now) const;
    bool claudeNeedsSetup(Instant now) const;

    // The providers whose tools are here, in table order.
    static std::vector<Provider> detectInstalledProviders(const Readers& readers, const HostPaths& paths);
    // The same with the built-in readers.
    static std::vector<Provider> detectInstalledProviders(const HostPaths& paths);
    // Whether a live state's figures may still be shown at `now`.
    static bool isLive(const UsageState& state, Instant now);
    // The texts the actions leave for the user; `setup` names the backup.
    static std::string connectMessage(ClaudeStatusLineSetup::Status before,
        const ClaudeStatusLineSetup::Outcome& outcome, const ClaudeStatusLineSetup& setup);
    static std::string disconnectMessage(
        const ClaudeStatusLineSetup::Outcome& outcome, const ClaudeStatusLineSetup& setup);

private:
    struct Reading {
        std::shared_ptr<SourceReader> reader;
        std::optional<Instant> readAt; // when its last read started
    };

    ReaderContext context() const;
    void finishRefresh();

    void notify(Property property);
    void setSources(std::vector<Source> sources);
    void setState(const Source& source, UsageState state);
    void setRefreshing(bool refreshing);
    void setClaudeSetup(std::optional<Source> source, std::optional<ClaudeStatusLineSetup::Status> status);
    // The sources of the providers found, with the settings' accounts.
    std::vector<Source> findSources();
    // The Claude account the card acts on, and its status line's state, now.
    void updateClaudeSetup();
    void setClaudeSetupMessage(std::optional<std::string> message);

    Environment m_environment;
    Executor& m_executor;
    std::vector<Observer> m_observers;

    std::vector<Source> m_sources;
    std::map<Source, UsageState> m_states;
    std::map<Source, Reading> m_readings;
    bool m_refreshing = false;
    int m_pending = 0; // reads of the running refresh still out
    std::optional<Source> m_claudeSetupSource;
    std::optional<ClaudeStatusLineSetup::Status> m_claudeSetup;
    std::optional<std::string> m_claudeSetupMessage;
    std::vector<std::string> m_settingsProblems;
    LoadedPreferences m_preferences;
    std::vector<std::string> m_settingsProblemsTold;
};

} // namespace meterly
