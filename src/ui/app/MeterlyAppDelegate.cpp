#include "ui/app/MeterlyAppDelegate.h"

#include "core/model/Pace.h"
#include "ui/popover/PopoverView.h"
#include "ui/popover/PopoverWindow.h"
#include "ui/tray/StatusIcon.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QDir>
#include <QPointer>
#include <QWidget>

namespace meterly {

MeterlyAppDelegate::MeterlyAppDelegate(Settings settings, QObject* parent)
    : QObject(parent)
    , m_store(settings.environment)
    , m_updater(QDir(settings.resourceDirectory).filePath(QStringLiteral("Info.json")))
    , m_marks(settings.resourceDirectory, settings.environment.paths)
    , m_clock(settings.environment.clock)
    , m_notify(settings.notifications)
{
    m_view = new PopoverView(m_store, m_updater, m_marks, settings.environment.clock);
    m_popover = std::make_unique<PopoverWindow>(m_view);
    connect(m_popover.get(), &PopoverWindow::quitRequested, this, &MeterlyAppDelegate::quitRequested);
    connect(&m_appearance, &DesktopAppearance::changed, this, &MeterlyAppDelegate::applyAppearance);
    applyAppearance();
}

MeterlyAppDelegate::~MeterlyAppDelegate() = default;

QColor MeterlyAppDelegate::iconColor() const
{
    return m_appearance.trayTone().colour();
}

void MeterlyAppDelegate::applyAppearance()
{
    m_view->setDark(m_appearance.dark());
    m_view->setReduceMotion(m_appearance.reduceMotion());
    if (m_statusItem)
        updateStatusItem();
}

void MeterlyAppDelegate::applicationDidFinishLaunching(bool showPopover)
{
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger)
            return;
        // A click on the icon while the popover is open closes the pop-up as
        // an outside click; should the tray report that click as well, it
        // must not open the popover again.
        if (!m_popover->isVisible() && QDateTime::currentMSecsSinceEpoch() - m_popover->closedByClickAt() < 250)
            return;
        // Where the click was, for a tray that does not say where the icon is.
        m_activationCursor = QCursor::pos();
        togglePopover();
    });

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

    connect(&m_store, &QtFuelStore::updated, this, &MeterlyAppDelegate::updateStatusItem);
    connect(&m_store, &QtFuelStore::updated, this, &MeterlyAppDelegate::notifyLowFuel);
    updateStatusItem();
    m_statusItem->show();
    nameTrayWindow();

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
                if (weak && !weak->m_popover->isVisible())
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
    if (m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    // Until a tray has embedded the icon, Qt reports it at the screen's
    // origin: that is no place to anchor to.
    QRect iconGeometry = m_statusItem->geometry();
    if (iconGeometry.topLeft().isNull())
        iconGeometry = QRect();
    m_popover->showNear(iconGeometry, m_activationCursor);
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
        if (const std::string sentence = fiveHourPaceSentence(displayName(provider), *state.snapshot(), now, zone);
            !sentence.empty())
            paces << QString::fromStdString(sentence);
        entries.emplace_back(provider, state);
    }
    m_statusItem->setIcon(StatusIcon::icon(entries, iconColor()));
    m_statusItem->setToolTip(StatusIcon::toolTip(live, paces));
}

void MeterlyAppDelegate::notifyLowFuel()
{
    if (!m_notify)
        return;
    const Instant now = m_clock();
    const TimeZone zone = TimeZone::current();
    for (Provider provider : m_store.store().liveProviders(now)) {
        const UsageState state = m_store.store().displayState(provider, now);
        for (const FuelAlerts::Alert& alert : m_alerts.update(provider, *state.snapshot(), now, zone))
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
