#include "ui/app/MeterlyAppDelegate.h"

#include "ui/gauge/FuelPalette.h"
#include "ui/gauge/GaugeFonts.h"

#include "ui/app/DesktopDiagnosis.h"

#include "core/settings/SettingsFile.h"
#include "ui/preferences/PreferencesWindow.h"

#include "core/model/Pace.h"
#include "ui/popover/PopoverView.h"
#include "ui/popover/PopoverWindow.h"
#include "ui/tray/StatusIcon.h"

#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>

#include <cmath>
#include <cstdio>

namespace meterly {

MeterlyAppDelegate::MeterlyAppDelegate(Settings settings, QObject* parent)
    : QObject(parent)
    , m_settingsWatcher(SettingsFile::location(settings.environment.paths))
    , m_store(settings.environment)
    , m_history(UsageHistory::location(settings.environment.paths), settings.environment.clock(),
          [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); })
    , m_updater(QDir(settings.resourceDirectory).filePath(QStringLiteral("Info.json")))
    , m_marks(settings.resourceDirectory, settings.environment.paths)
    , m_clock(settings.environment.clock)
    , m_placement(m_appearance)
    , m_environment(settings.environment)
    , m_startAtLogin(
          settings.environment.executablePath, settings.environment.paths.autostartDirectory(), m_notifications)
    , m_warnings(m_store.store(), m_digests, m_notifications, settings.environment.clock, settings.notifications)
{
    connect(&m_appearance, &DesktopAppearance::changed, this, &MeterlyAppDelegate::applyAppearance);
    applyAppearance();
    // A change to the settings file shows at once: the accounts and the preferences.
    connect(&m_settingsWatcher, &SettingsWatcher::changed, this, [this] {
        m_store.store().reloadSettings();
        updateStatusItem();
    });
}

MeterlyAppDelegate::~MeterlyAppDelegate() = default;

bool MeterlyAppDelegate::popoverShown() const
{
    return m_popover && m_popover->isVisible();
}

PopoverWindow& MeterlyAppDelegate::ensurePopover()
{
    // Made at the first opening: a tray whose popover is never opened lays
    // out no text, and so loads no fonts. Made again, while closed, once the
    // desktop's text size has changed.
    if (m_popover && !m_popover->isVisible() && m_popoverScale != designScale()) {
        m_view = nullptr;
        m_popover.reset();
    }
    if (!m_popover) {
        m_popoverScale = designScale();
        m_view = new PopoverView(m_store, m_updater, m_marks, m_environment.clock);
        m_view->setHistory(&m_digests);
        m_view->setDark(m_appearance.dark());
        m_view->setReduceMotion(m_appearance.reduceMotion());
        m_popover = std::make_unique<PopoverWindow>(m_view);
        connect(m_popover.get(), &PopoverWindow::quitRequested, this, &MeterlyAppDelegate::quitRequested);
        connect(m_popover.get(), &PopoverWindow::preferencesRequested, this, &MeterlyAppDelegate::showPreferences);
        connect(m_popover.get(), &PopoverWindow::menuRequested, this, [this](QPoint where) {
            updateTrayMenu();
            m_menu.menu()->popup(where);
        });
    }
    return *m_popover;
}

void MeterlyAppDelegate::showPreferences()
{
    if (!m_preferences) {
        m_preferences = std::make_unique<PreferencesWindow>(m_store.store(), m_startAtLogin, m_environment.paths);
        m_preferences->setDark(m_appearance.dark());
        // What the window writes shows at once, without waiting for the watcher.
        connect(m_preferences.get(), &PreferencesWindow::settingsChanged, this, [this] {
            m_store.store().reloadSettings();
            updateStatusItem();
        });
        connect(&m_store, &QtFuelStore::changed, m_preferences.get(), [this](int property) {
            if (property == static_cast<int>(FuelStore::Property::preferences)
                || property == static_cast<int>(FuelStore::Property::installedProviders))
                m_preferences->display();
        });
    }
    if (m_popover && m_popover->isVisible())
        m_popover->hide();
    m_preferences->display();
    m_preferences->show();
    m_preferences->raise();
    m_preferences->activateWindow();
}

void MeterlyAppDelegate::applyAppearance()
{
    // Every palette made from here on is the high-contrast one, or not; a
    // popover made from here on is at the desktop's text size.
    FuelPalette::setDesktopHighContrast(m_appearance.highContrast());
    setDesignScale(m_appearance.textScale());
    if (m_preferences)
        m_preferences->setDark(m_appearance.dark());
    if (m_view) {
        m_view->setDark(m_appearance.dark());
        m_view->setReduceMotion(m_appearance.reduceMotion());
    }
    if (m_statusItem)
        updateStatusItem();
}

void MeterlyAppDelegate::createStatusItem()
{
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_iconSignature.clear();
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger)
            return;
        // A click on the icon while the popover is open closes the pop-up as
        // an outside click; should the tray report that click as well, it
        // must not open the popover again.
        if (m_popover && !m_popover->isVisible()
            && QDateTime::currentMSecsSinceEpoch() - m_popover->closedByClickAt() < 250)
            return;
        // Where the click was, for a tray that does not say where the icon is.
        m_activationCursor = QCursor::pos();
        togglePopover();
    });
    m_statusItem->setContextMenu(m_menu.menu());
    m_placement.setIcon(m_statusItem.get());
}

void MeterlyAppDelegate::applicationDidFinishLaunching(bool showPopover)
{
    // Qt decides once per process whether icons go to a StatusNotifierItem
    // host, when the first icon is made; without X11 there is no other road.
    // So where a bar starts after Meterly (waybar started later on sway), the
    // icon is made only once a host is there.
    connect(&m_host, &StatusNotifierHost::hostProgram, &m_appearance, &DesktopAppearance::setTrayHost);
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        createStatusItem();
        followLaterStatusNotifierHost();
        m_host.ask();
    } else {
        const auto showIcon = [this] {
            if (m_statusItem)
                return;
            createStatusItem();
            updateStatusItem();
            m_statusItem->show();
            showPopoverWhenPlaced();
        };
        connect(&m_host, &StatusNotifierHost::answered, this, [this, showIcon](bool present) {
            if (present)
                showIcon();
            else if (!m_statusItem)
                m_host.waitForHost();
        });
        connect(&m_host, &StatusNotifierHost::appeared, this, showIcon);
        m_host.ask();
    }
    // --show-popover opens under the icon once the tray has placed it (given
    // a few seconds), as a click would.
    connect(&m_placement, &TrayPlacement::settled, this, [this] { showPopoverWhenPlaced(true); });

    QPointer<MeterlyAppDelegate> weak(this);
    m_updater.dismissPopover = [weak] {
        if (weak && weak->m_popover)
            weak->m_popover->close();
    };
    connect(&m_updater, &AppUpdater::relaunchRequested, this, [this](const QString& executable) {
        m_relaunch = executable;
        emit quitRequested();
    });
    m_updater.start();
    m_updater.startScheduledChecks();
    connectTrayMenu();

    // The icon at once; the pace of the tooltip and the warnings when the
    // record has answered.
    connect(&m_store, &QtFuelStore::updated, this, &MeterlyAppDelegate::recordAndAsk);
    connect(&m_store, &QtFuelStore::updated, this, &MeterlyAppDelegate::updateStatusItem);
    updateStatusItem();
    if (m_statusItem)
        m_statusItem->show();
    m_iconTimer.setSingleShot(true);
    connect(&m_iconTimer, &QTimer::timeout, this, &MeterlyAppDelegate::updateStatusItem);

    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (weak)
                weak->m_store.store().refresh(false);
        },
        Qt::QueuedConnection);
    if (showPopover) {
        m_showWhenPlaced = true;
        QMetaObject::invokeMethod(
            this,
            [weak] {
                if (weak)
                    weak->showPopoverWhenPlaced();
            },
            Qt::QueuedConnection);
    }

    m_timer.setInterval(m_store.store().preferences().refreshSeconds * 1000);
    m_timer.setTimerType(Qt::CoarseTimer);
    applyPreferences();
    connect(&m_store, &QtFuelStore::changed, this, [this](int property) {
        if (property == static_cast<int>(FuelStore::Property::preferences))
            applyPreferences();
    });
    connect(&m_timer, &QTimer::timeout, this, [this] { m_store.store().refresh(false); });
    m_timer.start();
}

void MeterlyAppDelegate::applyPreferences()
{
    const Preferences& preferences = m_store.store().preferences();
    const int interval = preferences.refreshSeconds * 1000;
    if (m_timer.interval() != interval)
        m_timer.setInterval(interval);
    using Colour = Preferences::IconColour;
    m_appearance.setRingsChoice(preferences.iconColour == Colour::light ? QStringLiteral("light")
            : preferences.iconColour == Colour::dark                    ? QStringLiteral("dark")
                                                                        : QString());
    // Every figure follows at once: the icon, the menu, the popover.
    updateStatusItem();
}

void MeterlyAppDelegate::recordAndAsk()
{
    // What the settings file holds that cannot be used, in the log once.
    for (const std::string& problem : m_store.store().settingsProblemsToTell())
        std::fprintf(stderr, "meterly: %s\n", problem.c_str());
    const Instant now = m_clock();
    const FuelStore& store = m_store.store();
    m_history.record(store.states(), now);
    std::vector<std::pair<Source, UsageSnapshot>> live;
    for (const Source& source : store.liveSources(now))
        live.emplace_back(source, *store.displayState(source, now).snapshot());
    m_history.ask(std::move(live), now, [this](HistoryDigests digests) {
        // On the record's thread: handed to this object's.
        QMetaObject::invokeMethod(
            this, [this, digests = std::move(digests)]() mutable { historyAnswered(std::move(digests)); },
            Qt::QueuedConnection);
    });
}

void MeterlyAppDelegate::historyAnswered(HistoryDigests digests)
{
    m_digests = std::move(digests);
    updateStatusItem();
    m_warnings.update();
    if (m_view)
        m_view->reevaluate();
}

void MeterlyAppDelegate::followLaterStatusNotifierHost()
{
    // Qt settles the icon's road once per process: in an XEmbed tray (or
    // waiting for one) when no bar had a StatusNotifierItem host as the icon
    // was made, on the host when one had. So when a host comes, or the one
    // the icon is on goes while an XEmbed tray is there, this Meterly starts
    // again, as it would have started then, and the look does not depend on
    // what started first. A host that comes and goes without end (a bar
    // crashing in a loop) is followed a few times, then no more. The count is
    // read and cleared, so that neither the tools this Meterly runs nor a
    // release an update starts later carry it.
    const int restarts = qEnvironmentVariableIntValue(kRestartedForHost);
    qunsetenv(kRestartedForHost);
    if (restarts >= kMostRestartsForHost)
        return;
    const auto startAgain = [this, restarts](const char* why) {
        std::fprintf(stderr, "meterly: %s\n", why);
        qputenv(kRestartedForHost, QByteArray::number(restarts + 1));
        m_relaunch = QString::fromStdString(m_environment.executablePath);
        emit quitRequested();
    };
    // Whether Qt put the icon on a host is what the first answer says: the
    // icon was made at the same moment. Without one (an XEmbed tray, or no
    // tray at all yet) a host that comes is waited for; with one, its leaving.
    connect(&m_host, &StatusNotifierHost::answered, this, [this](bool present) {
        if (m_onHostKnown)
            return;
        m_onHostKnown = true;
        m_onHost = present;
        if (!m_statusItem)
            return;
        if (present)
            m_host.watchForLoss();
        else
            m_host.waitForHost();
    });
    connect(&m_host, &StatusNotifierHost::appeared, this, [this, startAgain] {
        if (m_statusItem && !m_onHost)
            startAgain("a StatusNotifierItem host appeared; starting again to show the icon there");
    });
    connect(&m_host, &StatusNotifierHost::vanished, this, [this, startAgain] {
        if (m_statusItem && m_onHost && xembedTrayOwned() == true)
            startAgain("the StatusNotifierItem host went away; starting again to show the icon in the XEmbed tray");
    });
}

void MeterlyAppDelegate::showPopoverWhenPlaced(bool settled)
{
    if (!m_showWhenPlaced || !m_statusItem)
        return;
    // An XEmbed tray places the icon a moment after it is shown (`settled`
    // comes then, or a few seconds later without a place); a
    // StatusNotifierItem host never says where it is.
    if (!settled && TrayPlacement::embedded() && !m_placement.iconGeometry().isValid() && m_placement.watching())
        return;
    m_showWhenPlaced = false;
    if (!popoverShown())
        togglePopover();
}

void MeterlyAppDelegate::applicationWillTerminate()
{
    m_timer.stop();
    if (m_popover)
        m_popover->hide();
    if (m_statusItem)
        m_statusItem->hide();
}

void MeterlyAppDelegate::togglePopover()
{
    if (!m_statusItem)
        return;
    if (popoverShown()) {
        m_popover->close();
        return;
    }
    ensurePopover().showNear(m_placement.iconGeometry(), m_activationCursor);
    m_activationCursor = QPoint();
}

void MeterlyAppDelegate::updateStatusItem()
{
    if (!m_statusItem)
        return;
    const Instant now = m_clock();
    std::vector<Source> live;
    std::vector<StatusIcon::Entry> entries;
    QStringList paces;
    const TimeZone zone = TimeZone::current();
    for (const Source& source : m_store.store().liveSources(now)) {
        live.push_back(source);
        const UsageState state = m_store.store().displayState(source, now);
        const auto digest = m_digests.find(source);
        if (const std::string sentence = paceSentenceOf(sourceName(source), *state.snapshot(), now, zone,
                digest == m_digests.end() ? std::nullopt : digest->second.recentPace);
            !sentence.empty())
            paces << QString::fromStdString(sentence);
        entries.emplace_back(source, state);
    }
    // Set only when it changed: a tray host fetches and redraws what it is
    // given, and most refreshes change nothing.
    const QColor color = m_appearance.trayTone().color();
    const QByteArray signature = StatusIcon::signature(entries, color);
    if (signature != m_iconSignature) {
        m_iconSignature = signature;
        m_statusItem->setIcon(StatusIcon::icon(entries, color));
    }
    const QString toolTip = StatusIcon::toolTip(live, paces);
    if (toolTip != m_statusItem->toolTip())
        m_statusItem->setToolTip(toolTip);
    updateTrayMenu();
    // Drawn again when a window resets or the figures turn stale before the
    // next refresh: the icon is a picture, not drawn at each showing.
    if (const auto next = m_store.store().nextDisplayChange(now)) {
        const double seconds = (*next - now).count();
        if (seconds < kTimerSeconds)
            m_iconTimer.start(static_cast<int>(std::ceil(seconds * 1000)) + 50);
    }
    // A panel restyled since, or an icon moved to another panel.
    m_placement.sampleAgain();
}

void MeterlyAppDelegate::updateTrayMenu()
{
    const Instant now = m_clock();
    const FuelStore& store = m_store.store();
    std::vector<TrayMenu::Entry> installed;
    for (const Source& source : store.shownSources()) {
        if (readsLive(source.provider))
            installed.emplace_back(source, store.displayState(source, now));
    }
    TrayMenu::ClaudeAction claude = TrayMenu::ClaudeAction::none;
    if (const auto status = store.claudeSetup()) {
        using Status = ClaudeStatusLineSetup::Status;
        if (*status == Status::connected)
            claude = TrayMenu::ClaudeAction::disconnect;
        else if (*status == Status::notConnected || *status == Status::otherStatusLine)
            claude = TrayMenu::ClaudeAction::connect;
    }
    m_menu.update(TrayMenu::lines(installed, now, TimeZone::current(), store.preferences()), claude,
        m_updater.canCheckForUpdates(), m_startAtLogin.on());
}

void MeterlyAppDelegate::connectTrayMenu()
{
    // The menu opens from the icon: where the pointer was then stands for the
    // icon where the tray does not say where it is. Where it is when an item
    // is chosen is on the menu (GNOME Shell draws the menu itself, under the bar).
    connect(m_menu.menu(), &QMenu::aboutToShow, this, [this] { m_menuOpenedAt = QCursor::pos(); });
    connect(&m_menu, &TrayMenu::showGaugesRequested, this, [this] {
        if (!popoverShown()) {
            m_activationCursor = m_menuOpenedAt.isNull() ? QCursor::pos() : m_menuOpenedAt;
            togglePopover();
        }
    });
    connect(&m_menu, &TrayMenu::refreshRequested, this, [this] { m_store.store().refresh(true, true); });
    auto tell = [this] {
        if (const auto& message = m_store.store().claudeSetupMessage())
            m_notifications.send(QStringLiteral("Claude Code"), QString::fromStdString(*message), false);
    };
    // On the Claude account the popover's card names.
    auto account = [this] {
        const std::optional<Source> source = m_store.store().claudeSetupSource();
        return source ? source->account : Account{};
    };
    connect(&m_menu, &TrayMenu::connectRequested, this, [this, tell, account] {
        m_store.store().connectClaude(account());
        tell();
    });
    connect(&m_menu, &TrayMenu::disconnectRequested, this, [this, tell, account] {
        m_store.store().disconnectClaude(account());
        tell();
    });
    connect(&m_menu, &TrayMenu::checkForUpdatesRequested, this, [this] { m_updater.checkForUpdates(); });
    connect(&m_menu, &TrayMenu::preferencesRequested, this, &MeterlyAppDelegate::showPreferences);
    connect(&m_menu, &TrayMenu::startAtLoginToggled, &m_startAtLogin, &StartAtLogin::set);
    // The item shows the file as it stands: unchecked again when turning on failed.
    connect(&m_startAtLogin, &StartAtLogin::finished, this, &MeterlyAppDelegate::updateTrayMenu);
    connect(&m_menu, &TrayMenu::quitRequested, this, &MeterlyAppDelegate::quitRequested);
    connect(&m_store, &QtFuelStore::changed, this, [this](int property) {
        if (property == static_cast<int>(FuelStore::Property::claudeSetup))
            updateTrayMenu();
    });
    connect(&m_updater, &AppUpdater::changed, this, &MeterlyAppDelegate::updateTrayMenu);
}

} // namespace meterly
