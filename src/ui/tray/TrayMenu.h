#pragma once

#include "core/model/Provider.h"
#include "core/model/Source.h"
#include "core/model/UsageState.h"
#include "core/settings/Preferences.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"

#include <QAction>
#include <QMenu>
#include <QObject>

#include <optional>
#include <utility>
#include <vector>

namespace meterly {

// The tray icon's menu: the live figures as plain lines, then the actions.
// GNOME's AppIndicator host opens it on every single click once the icon has
// been activated, so it leads to the gauges too. The lines are updated in
// place after each refresh, so a host holding the layout never clicks a
// stale item.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    using Entry = std::pair<Source, UsageState>;
    enum class ClaudeAction { none, connect, disconnect };

    explicit TrayMenu(QObject* parent = nullptr);

    QMenu* menu() { return &m_menu; }
    // "ChatGPT · 5-hour 34 % left · resets 18:35", one per window of a live
    // provider, or "Claude · <its state>" for one that is not live; each with
    // the words a reader speaks for it.
    struct Line {
        QString text;
        QString spoken;
    };
    static std::vector<Line> lines(
        const std::vector<Entry>& installed, Instant now, const TimeZone& zone, const Preferences& preferences = {});
    void update(const std::vector<Line>& lines, ClaudeAction claude, bool canCheckForUpdates, bool startsAtLogin);

    QAction* showGauges() { return m_show; }
    QAction* startAtLogin() { return m_login; }
    const std::vector<QAction*>& lineActions() const { return m_lines; }

signals:
    void showGaugesRequested();
    void refreshRequested();
    void connectRequested();
    void disconnectRequested();
    void checkForUpdatesRequested();
    void startAtLoginToggled(bool on);
    void preferencesRequested();
    void quitRequested();

private:
    void arrange(const std::vector<QAction*>& offered);

    QMenu m_menu;
    QAction* m_firstSeparator = nullptr;
    std::vector<QAction*> m_lines;
    QAction* m_show = nullptr;
    QAction* m_refresh = nullptr;
    QAction* m_claude = nullptr;
    ClaudeAction m_claudeAction = ClaudeAction::none;
    QAction* m_updates = nullptr;
    QAction* m_login = nullptr;
    QAction* m_preferences = nullptr;
    QAction* m_lastSeparator = nullptr;
    QAction* m_quit = nullptr;
};

} // namespace meterly
