#include "ui/tray/TrayMenu.h"

#include "core/model/Pace.h"
#include "ui/QtText.h"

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
    m_claude->setVisible(false);
    m_updates = m_menu.addAction(QStringLiteral("Check for Updates\u2026"), this, &TrayMenu::checkForUpdatesRequested);
    m_preferences = m_menu.addAction(QStringLiteral("Preferences\u2026"), this, &TrayMenu::preferencesRequested);
    m_login = m_menu.addAction(QStringLiteral("Start at Login"));
    m_login->setCheckable(true);
    connect(m_login, &QAction::triggered, this, &TrayMenu::startAtLoginToggled);
    m_menu.addSeparator();
    m_quit = m_menu.addAction(QStringLiteral("Quit Meterly"), this, &TrayMenu::quitRequested);
}

QStringList TrayMenu::lines(
    const std::vector<Entry>& installed, Instant now, const TimeZone& zone, const Preferences& preferences)
{
    QStringList lines;
    for (const auto& [source, state] : installed) {
        // "ChatGPT · work": the account's name as one more part of the line.
        const std::string account = accountName(source.account);
        const QString name = QString::fromStdString(
            std::string(displayName(source.provider)) + (account.empty() ? "" : " \u00B7 " + account));
        const UsageSnapshot* snapshot = state.kind() == UsageState::Kind::live ? state.snapshot() : nullptr;
        if (!snapshot || !snapshot->hasWindows()) {
            lines << name + QStringLiteral(" \u00B7 ") + QString::fromStdString(state.summary());
            continue;
        }
        const std::string asOf = asOfText(*snapshot, now, zone);
        for (const UsageWindow& window : snapshot->windows) {
            const std::string label = windowLabel(window);
            // "34 % left", or "monthly 41 % · 123 of 300 left" where the counts follow.
            QString line = name + QStringLiteral(" \u00B7 ") + QString::fromStdString(label) + QLatin1Char(' ')
                + QString::number(std::lround(shownPercent(window.fuel.remaining, preferences.display)));
            if (preferences.counts && window.counts)
                line += QStringLiteral(" % \u00B7 ")
                    + QString::fromStdString(countsText(*window.counts, preferences.display));
            else
                line += QStringLiteral(" % ") + QLatin1String(shownWord(preferences.display));
            // "resets Jan 1" for a month: its hour says nothing.
            if (const std::optional<Instant>& at = window.fuel.resetsAt)
                line += QStringLiteral(" \u00B7 resets ")
                    + QString::fromStdString(
                        windowKindResetsByDay(window.kind) ? dayText(*at, zone) : clockText(*at, now, zone));
            if (!asOf.empty())
                line += QStringLiteral(" \u00B7 ") + QString::fromStdString(asOf);
            lines << line;
        }
    }
    return lines;
}

void TrayMenu::update(const QStringList& lines, ClaudeAction claude, bool canCheckForUpdates, bool startsAtLogin)
{
    // Same actions, new texts: only a change in the number of lines adds or
    // removes one.
    while (m_lines.size() > static_cast<std::size_t>(lines.size())) {
        delete m_lines.back();
        m_lines.pop_back();
    }
    while (m_lines.size() < static_cast<std::size_t>(lines.size())) {
        // Enabled, so that the arrow keys reach each figure and a reader
        // reads it, and drawn in the menu's own text colour; choosing one
        // shows the gauges.
        auto* line = new QAction(&m_menu);
        connect(line, &QAction::triggered, this, &TrayMenu::showGaugesRequested);
        m_menu.insertAction(m_firstSeparator, line);
        m_lines.push_back(line);
    }
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i]->text() != lines[static_cast<qsizetype>(i)])
            m_lines[i]->setText(lines[static_cast<qsizetype>(i)]);
    }
    m_firstSeparator->setVisible(!lines.isEmpty());

    m_claudeAction = claude;
    m_claude->setVisible(claude != ClaudeAction::none);
    const QString claudeText = claude == ClaudeAction::disconnect ? QStringLiteral("Disconnect Claude Code")
                                                                  : QStringLiteral("Connect Claude Code");
    if (m_claude->text() != claudeText)
        m_claude->setText(claudeText);
    m_updates->setVisible(canCheckForUpdates);
    if (m_login->isChecked() != startsAtLogin)
        m_login->setChecked(startsAtLogin);
}

} // namespace meterly
