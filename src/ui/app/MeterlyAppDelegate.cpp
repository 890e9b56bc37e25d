#include "ui/app/MeterlyAppDelegate.h"

#include "core/history/RecentPace.h"
#include "core/model/Pace.h"
#include "ui/popover/PopoverView.h"
#include "ui/popover/PopoverWindow.h"
#include "ui/tray/StatusIcon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace meterly {

MeterlyAppDelegate::MeterlyAppDelegate(Settings settings, QObject* parent)
    : QObject(parent)
    , m_store(settings.environment)
    , m_history(UsageHistory::openForRecording(UsageHistory::location(settings.environment.paths),
          settings.environment.clock(), [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }))
    , m_updater(QDir(settings.resourceDirectory).filePath(QStringLiteral("Info.json")))
    , m_marks(settings.resourceDirectory, settings.environment.paths)
    , m_clock(settings.environment.clock)
    , m_notify(settings.notifications)
{
    m_environment = settings.environment;
    connect(&m_appearance, &DesktopAppearance::changed, this, &MeterlyAppDelegate::applyAppearance);
    applyAppearance();
}

MeterlyAppDelegate::~MeterlyAppDelegate() = default;

QColor MeterlyAppDelegate::iconColor() const
{
    return m_appearance.trayTone().color();
}

bool MeterlyAppDelegate::popoverShown() const
{
    return m_popover && m_popover->isVisible();
}

PopoverWindow& MeterlyAppDelegate::ensurePopover()
{
    // Made at the first opening: a tray whose popover is never opened lays
    // out no text, and so loads no fonts.
    if (!m_popover) {
        m_view = new PopoverView(m_store, m_updater, m_marks, m_environment.clock);
        m_view->setHistory(&m_history);
        m_view->setDark(m_appearance.dark());
        m_view->setReduceMotion(m_appearance.reduceMotion());
        m_popover = std::make_unique<PopoverWindow>(m_view);
        connect(m_popover.get(), &PopoverWindow::quitRequested, this, &MeterlyAppDelegate::quitRequested);
    }
    return *m_popover;
}

void MeterlyAppDelegate::applyAppearance()
{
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
}

void MeterlyAppDelegate::applicationDidFinishLaunching(bool showPopover)
{
    // Qt decides once per process whether icons go to a StatusNotifierItem
    // host, when the first icon is made; without X11 there is no other road.
    // So where a bar starts after Meterly (waybar started later on sway), the
    // icon is made only once a host is there.
    m_statusNotifier = statusNotifierHostPresent();
    if (QGuiApplication::platformName() == QLatin1String("xcb") || m_statusNotifier)
        createStatusItem();
    else
        waitForStatusNotifierHost();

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

    // Recorded first: the tooltip's and the warnings' pace read the record.
    connect(&m_store, &QtFuelStore::updated, this, [this] { m_history.record(m_store.store().states(), m_clock()); });
    connect(&m_store, &QtFuelStore::updated, this, &MeterlyAppDelegate::updateStatusItem);
    connect(&m_store, &QtFuelStore::updated, this, &MeterlyAppDelegate::notifyLowFuel);
    updateStatusItem();
    if (m_statusItem)
        m_statusItem->show();
    nameTrayWindow();
    m_iconTimer.setSingleShot(true);
    connect(&m_iconTimer, &QTimer::timeout, this, &MeterlyAppDelegate::updateStatusItem);
    m_placementWatch.setInterval(500);
    connect(&m_placementWatch, &QTimer::timeout, this, [this] {
        nameTrayWindow();
        samplePanel();
        const bool placed = placedIconGeometry().isValid();
        ++m_placementTries;
        // --show-popover opens under the icon once the tray has placed it
        // (given a few seconds), as a click would.
        if (m_showWhenPlaced && (placed || m_placementTries >= kPlacementWaitTicks)) {
            m_showWhenPlaced = false;
            if (!popoverShown())
                togglePopover();
        }
        if (placed || m_placementTries >= 20)
            m_placementWatch.stop();
    });
    watchPlacement();
    // Qt makes the XEmbed icon's window anew when a tray appears or restarts.
    qApp->installEventFilter(this);

    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (weak)
                weak->m_store.store().refresh(false);
        },
        Qt::QueuedConnection);
    if (showPopover) {
        QMetaObject::invokeMethod(
            this,
            [weak] {
                if (!weak || weak->popoverShown())
                    return;
                // An XEmbed tray places the icon a moment after it is shown;
                // a StatusNotifierItem host never says where it is.
                if (!weak->m_statusNotifier && weak->m_statusItem && !weak->placedIconGeometry().isValid()
                    && weak->m_placementWatch.isActive())
                    weak->m_showWhenPlaced = true;
                else
                    weak->togglePopover();
            },
            Qt::QueuedConnection);
    }

    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(kTimerSeconds * 1000);
    m_timer->setTimerType(Qt::CoarseTimer);
    connect(m_timer.get(), &QTimer::timeout, this, [this] { m_store.store().refresh(false); });
    m_timer->start();
}

void MeterlyAppDelegate::watchPlacement()
{
    // An XEmbed tray places the icon a moment after it is shown: then its
    // window gets its name and the panel around it is read. Watched for ten
    // seconds (StatusNotifierItem hosts never say where the icon is).
    m_placementTries = 0;
    nameTrayWindow();
    m_placementWatch.start();
}

bool MeterlyAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()
        && qstrcmp(watched->metaObject()->className(), "QSystemTrayIconSys") == 0)
        QMetaObject::invokeMethod(this, &MeterlyAppDelegate::watchPlacement, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

bool MeterlyAppDelegate::statusNotifierHostPresent()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 1000);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
        && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

void MeterlyAppDelegate::waitForStatusNotifierHost()
{
    m_hostWatch = std::make_unique<QDBusServiceWatcher>(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QDBusConnection::sessionBus(), QDBusServiceWatcher::WatchForRegistration);
    // The bar registers its host a moment after its watcher.
    m_hostPoll.setInterval(250);
    connect(&m_hostPoll, &QTimer::timeout, this, [this] {
        if (!statusNotifierHostPresent())
            return;
        m_hostPoll.stop();
        m_hostWatch.reset();
        createStatusItem();
        updateStatusItem();
        m_statusItem->show();
    });
    connect(m_hostWatch.get(), &QDBusServiceWatcher::serviceRegistered, &m_hostPoll, qOverload<>(&QTimer::start));
}

void MeterlyAppDelegate::applicationWillTerminate()
{
    if (m_timer)
        m_timer->stop();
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
    ensurePopover().showNear(placedIconGeometry(), m_activationCursor);
    m_activationCursor = QPoint();
}

void MeterlyAppDelegate::updateStatusItem()
{
    if (!m_statusItem)
        return;
    const Instant now = m_clock();
    const std::vector<Provider> live = m_store.store().liveProviders(now);
    std::vector<StatusIcon::Entry> entries;
    QStringList paces;
    const TimeZone zone = TimeZone::current();
    for (Provider provider : live) {
        const UsageState state = m_store.store().displayState(provider, now);
        if (const std::string sentence = fiveHourPaceSentence(displayName(provider), *state.snapshot(), now, zone,
                recentFiveHourPace(m_history, provider, *state.snapshot(), now));
            !sentence.empty())
            paces << QString::fromStdString(sentence);
        entries.emplace_back(provider, state);
    }
    // Set only when it changed: a tray host fetches and redraws what it is
    // given, and most refreshes change nothing.
    const QColor edge = m_appearance.trayTone().edge();
    const QByteArray signature = StatusIcon::signature(entries, iconColor(), edge);
    if (signature != m_iconSignature) {
        m_iconSignature = signature;
        m_statusItem->setIcon(StatusIcon::icon(entries, iconColor(), edge));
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
    if (!m_placementWatch.isActive())
        samplePanel();
}

void MeterlyAppDelegate::updateTrayMenu()
{
    const Instant now = m_clock();
    const FuelStore& store = m_store.store();
    std::vector<TrayMenu::Entry> installed;
    for (Provider provider : store.installedProviders()) {
        if (readsLive(provider))
            installed.emplace_back(provider, store.displayState(provider, now));
    }
    TrayMenu::ClaudeAction claude = TrayMenu::ClaudeAction::none;
    if (const auto status = store.claudeSetup()) {
        using Status = ClaudeStatusLineSetup::Status;
        if (*status == Status::connected)
            claude = TrayMenu::ClaudeAction::disconnect;
        else if (*status == Status::notConnected || *status == Status::otherStatusLine)
            claude = TrayMenu::ClaudeAction::connect;
    }
    m_menu.update(
        TrayMenu::lines(installed, now, TimeZone::current()), claude, m_updater.canCheckForUpdates(), startsAtLogin());
}

void MeterlyAppDelegate::setStartAtLogin(bool on)
{
    // The same entry `meterly --autostart` writes, for the installation's
    // stable path; run off the GUI thread's way, its outcome said.
    auto* process = new QProcess(this);
    process->setProgram(QString::fromStdString(m_environment.executablePath));
    process->setArguments({QStringLiteral("--autostart"), on ? QStringLiteral("on") : QStringLiteral("off")});
    const auto finish = [this, process, on](const QString& failure) {
        process->deleteLater();
        // The item shows the file as it is: unchecked again when turning on failed.
        updateTrayMenu();
        if (failure.isEmpty())
            return;
        const QString body = (on ? QStringLiteral("Meterly could not start at login: ")
                                 : QStringLiteral("Meterly could not stop starting at login: "))
            + failure;
        std::fprintf(stderr, "meterly: %s\n", body.toUtf8().constData());
        m_notifications.send(QStringLiteral("Start at Login"), body, false);
    };
    connect(process, &QProcess::finished, this, [process, finish](int code, QProcess::ExitStatus status) {
        QString said = QString::fromUtf8(process->readAllStandardError()).trimmed().section(QLatin1Char('\n'), 0, 0);
        if (said.startsWith(QLatin1String("meterly: ")))
            said.remove(0, 9);
        if (status == QProcess::NormalExit && code == 0)
            finish({});
        else
            finish(said.isEmpty() ? QStringLiteral("meterly --autostart failed") : said);
    });
    connect(process, &QProcess::errorOccurred, this, [process, finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(process->errorString());
    });
    process->start();
}

bool MeterlyAppDelegate::startsAtLogin() const
{
    return QFileInfo::exists(
        QString::fromStdString((m_environment.paths.autostartDirectory() / "meterly.desktop").string()));
}

void MeterlyAppDelegate::connectTrayMenu()
{
    connect(&m_menu, &TrayMenu::showGaugesRequested, this, [this] {
        if (!popoverShown()) {
            m_activationCursor = QCursor::pos();
            togglePopover();
        }
    });
    connect(&m_menu, &TrayMenu::refreshRequested, this, [this] { m_store.store().refresh(true); });
    auto tell = [this] {
        if (const auto& message = m_store.store().claudeSetupMessage())
            m_notifications.send(QStringLiteral("Claude Code"), QString::fromStdString(*message), false);
    };
    connect(&m_menu, &TrayMenu::connectRequested, this, [this, tell] {
        m_store.store().connectClaude();
        tell();
    });
    connect(&m_menu, &TrayMenu::disconnectRequested, this, [this, tell] {
        m_store.store().disconnectClaude();
        tell();
    });
    connect(&m_menu, &TrayMenu::checkForUpdatesRequested, this, [this] { m_updater.checkForUpdates(); });
    connect(&m_menu, &TrayMenu::startAtLoginToggled, this, &MeterlyAppDelegate::setStartAtLogin);
    connect(&m_menu, &TrayMenu::quitRequested, this, &MeterlyAppDelegate::quitRequested);
    connect(&m_store, &QtFuelStore::changed, this, [this](int property) {
        if (property == static_cast<int>(FuelStore::Property::claudeSetup))
            updateTrayMenu();
    });
    connect(&m_updater, &AppUpdater::changed, this, &MeterlyAppDelegate::updateTrayMenu);
}

QRect MeterlyAppDelegate::placedIconGeometry() const
{
    // Until a tray has embedded the icon, Qt reports it at the screen's
    // origin: that is no place to anchor to.
    QRect geometry = m_statusItem ? m_statusItem->geometry() : QRect();
    if (geometry.topLeft().isNull() || geometry.isEmpty())
        return {};
    return geometry;
}

void MeterlyAppDelegate::samplePanel()
{
    const QRect icon = placedIconGeometry();
    if (!icon.isValid()) // SNI hosts never say where the icon is
        return;
    if (icon == m_sampledGeometry)
        return;
    m_sampledGeometry = icon;
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (!screen || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // The commonest colour of a 2-pixel frame around the icon's window is the
    // panel's: the icon draws only inside its own window. Only the part on
    // the screen counts (a tray at the screen's edge).
    const QRect frame = icon.adjusted(-2, -2, 2, 2).intersected(screen->geometry());
    const QImage shot = screen
                            ->grabWindow(0, frame.x() - screen->geometry().x(), frame.y() - screen->geometry().y(),
                                frame.width(), frame.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (shot.isNull())
        return;
    std::map<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (!icon.contains(frame.topLeft() + QPoint(x, y)))
                ++counts[shot.pixel(x, y) & 0xffffff];
        }
    }
    if (counts.empty())
        return;
    const auto commonest = std::max_element(
        counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    m_appearance.setPanelColor(QColor::fromRgb(commonest->first));
}

void MeterlyAppDelegate::notifyLowFuel()
{
    if (!m_notify)
        return;
    const Instant now = m_clock();
    const TimeZone zone = TimeZone::current();
    for (Provider provider : m_store.store().liveProviders(now)) {
        const UsageState state = m_store.store().displayState(provider, now);
        const std::optional<Pace> recent = recentFiveHourPace(m_history, provider, *state.snapshot(), now);
        for (const FuelAlerts::Alert& alert : m_alerts.update(provider, *state.snapshot(), now, zone, recent))
            m_notifications.send(
                QString::fromStdString(alert.summary), QString::fromStdString(alert.body), alert.critical);
    }
}

void MeterlyAppDelegate::nameTrayWindow()
{
    // The tray's own window (XEmbed) carries the icon's accessible name.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0) {
            widget->setAccessibleName(StatusIcon::accessibleName());
            widget->setWindowTitle(StatusIcon::accessibleName());
        }
    }
}

} // namespace meterly
