#include "ui/tray/TrayMenu.h"

#include "core/model/Pace.h"
#include "ui/QtText.h"
#include "ui/gauge/GaugePainter.h"
#include "ui/tray/AccessibleMenu.h"

#include <algorithm>
#include <cmath>

namespace meterly {

TrayMenu::TrayMenu(QObject* parent)
    : QObject(parent)
{
    // A reader names the menu it opens.
    m_menu.setAccessibleName(QStringLiteral("Meterly"));
    m_firstSeparator = m_menu.addSeparator();
    m_show = m_menu.addAction(QStringLiteral("Show Gauges"), this, &TrayMenu::showGaugesRequested);
    m_menu.setDefaultAction(m_show);
    m_refresh = m_menu.addAction(QStringLiteral("Refresh"), this, &TrayMenu::refreshRequested);
    m_claude = m_menu.addAction(QStringLiteral("Connect Claude Code"), this, [this] {
        if (m_claudeAction == ClaudeAction::disconnect)
            emit disconnectRequested();
        else
            emit connectRequested();
    });
    m_updates = m_menu.addAction(QStringLiteral("Check for Updates\u2026"), this, &TrayMenu::checkForUpdatesRequested);
    m_preferences = m_menu.addAction(QStringLiteral("Preferences\u2026"), this, &TrayMenu::preferencesRequested);
    m_login = m_menu.addAction(QStringLiteral("Start at Login"));
    m_login->setCheckable(true);
    connect(m_login, &QAction::triggered, this, &TrayMenu::startAtLoginToggled);
    m_lastSeparator = m_menu.addSeparator();
    m_quit = m_menu.addAction(QStringLiteral("Quit Meterly"), this, &TrayMenu::quitRequested);
    update({}, ClaudeAction::none, false, false);
}

namespace {

// A window as a reader says it mid-line: "five hour", "Pro daily".
QString spokenWindow(const UsageWindow& window)
{
    if (!window.scope.empty())
        return QString::fromStdString(windowSpoken(window));
    return toQString(windowKindSpoken(window.kind)).toLower();
}

} // namespace

std::vector<TrayMenu::Line> TrayMenu::lines(
    const std::vector<Entry>& installed, Instant now, const TimeZone& zone, const Preferences& preferences)
{
    // Each line twice: as shown, and as a reader speaks it (readers on Linux
    // read " · ", "-" and a date's punctuation aloud): "ChatGPT, five hour 34
    // percent left, resets today at 18:35".
    std::vector<Line> lines;
    const QString dot = QStringLiteral(" \u00B7 ");
    const QString comma = QStringLiteral(", ");
    for (const auto& [source, state] : installed) {
        // "ChatGPT · work": the account's name as one more part of the line.
        const QString account = QString::fromStdString(accountName(source.account));
        const QString provider = toQString(displayName(source.provider));
        const QString name = account.isEmpty() ? provider : provider + dot + account;
        const QString spokenName = account.isEmpty() ? provider : provider + comma + account;
        const UsageSnapshot* snapshot = state.kind() == UsageState::Kind::live ? state.snapshot() : nullptr;
        if (!snapshot || !snapshot->hasWindows()) {
            const QString summary = QString::fromStdString(state.summary());
            lines.push_back({name + dot + summary, spokenName + comma + forTheEar(summary)});
            continue;
        }
        const QString asOf = QString::fromStdString(asOfText(*snapshot, now, zone));
        for (const UsageWindow& window : snapshot->windows) {
            const QString percent
                = QString::number(std::lround(shownPercent(window.fuel.remaining, preferences.display)));
            const QString word = QLatin1String(shownWord(preferences.display));
            // "34 % left", or "monthly 41 % · 123 of 300 left" where the counts follow.
            QString line = name + dot + QString::fromStdString(windowLabel(window)) + QLatin1Char(' ') + percent;
            QString spoken = spokenName + comma + spokenWindow(window) + QLatin1Char(' ') + percent;
            if (preferences.counts && window.counts) {
                const QString counts = QString::fromStdString(countsText(*window.counts, preferences.display));
                line += QStringLiteral(" %") + dot + counts;
                spoken += QStringLiteral(" percent") + comma + counts;
            } else {
                line += QStringLiteral(" % ") + word;
                spoken += QStringLiteral(" percent ") + word;
            }
            // "resets Jan 1" for a month: its hour says nothing.
            if (const std::optional<Instant>& at = window.fuel.resetsAt) {
                const bool byDay = windowKindResetsByDay(window.kind);
                line += dot + QStringLiteral("resets ")
                    + QString::fromStdString(byDay ? dayText(*at, zone) : clockText(*at, now, zone));
                spoken += comma + QStringLiteral("resets ")
                    + (byDay ? spokenDayText(*at, now) : spokenResetText(*at, now));
            }
            if (!asOf.isEmpty()) {
                line += dot + asOf;
                spoken += comma + asOf;
            }
            lines.push_back({line, spoken});
        }
    }
    return lines;
}

void TrayMenu::update(const std::vector<Line>& lines, ClaudeAction claude, bool canCheckForUpdates, bool startsAtLogin)
{
    // Same actions, new texts: only a change in the number of lines adds or
    // removes one.
    while (m_lines.size() > lines.size()) {
        delete m_lines.back();
        m_lines.pop_back();
    }
    while (m_lines.size() < lines.size()) {
        // Enabled, so that the arrow keys reach each figure and a reader
        // reads it, and drawn in the menu's own text colour; choosing one
        // shows the gauges.
        auto* line = new QAction(&m_menu);
        connect(line, &QAction::triggered, this, &TrayMenu::showGaugesRequested);
        m_lines.push_back(line);
    }
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i]->text() != lines[i].text)
            m_lines[i]->setText(lines[i].text);
        AccessibleMenu::setSpokenName(m_lines[i], lines[i].spoken);
    }

    m_claudeAction = claude;
    const QString claudeText = claude == ClaudeAction::disconnect ? QStringLiteral("Disconnect Claude Code")
                                                                  : QStringLiteral("Connect Claude Code");
    if (m_claude->text() != claudeText)
        m_claude->setText(claudeText);
    if (m_login->isChecked() != startsAtLogin)
        m_login->setChecked(startsAtLogin);

    // What is not offered is not in the menu at all, rather than hidden, so
    // a reader walking it meets only what can be chosen.
    std::vector<QAction*> offered(m_lines.begin(), m_lines.end());
    if (!lines.empty())
        offered.push_back(m_firstSeparator);
    offered.insert(offered.end(), {m_show, m_refresh});
    if (claude != ClaudeAction::none)
        offered.push_back(m_claude);
    if (canCheckForUpdates)
        offered.push_back(m_updates);
    offered.insert(offered.end(), {m_preferences, m_login, m_lastSeparator, m_quit});
    arrange(offered);
}

void TrayMenu::arrange(const std::vector<QAction*>& offered)
{
    // Only what moves is removed or inserted: a host holding the layout
    // keeps the items that stay.
    for (QAction* held : m_menu.actions()) {
        if (std::find(offered.begin(), offered.end(), held) == offered.end())
            m_menu.removeAction(held);
    }
    for (std::size_t i = 0; i < offered.size(); ++i) {
        const QList<QAction*> held = m_menu.actions();
        const auto at = static_cast<qsizetype>(i);
        if (at < held.size() && held.at(at) == offered[i])
            continue;
        m_menu.insertAction(at < held.size() ? held.at(at) : nullptr, offered[i]);
    }
}

} // namespace meterly
