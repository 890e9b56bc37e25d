#pragma once

#include "core/history/UsageHistory.h"
#include "core/store/FuelAlerts.h"
#include "core/store/FuelStore.h"
#include "ui/app/DesktopAppearance.h"
#include "ui/app/DesktopNotifications.h"
#include "ui/gauge/MarkImages.h"
#include "ui/store/QtFuelStore.h"
#include "ui/tray/TrayMenu.h"
#include "ui/update/AppUpdater.h"

#include <QDBusServiceWatcher>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace meterly {

class PopoverView;
class PopoverWindow;

// The tray application: owns the store, the usage history and the update
// service, puts the ring icon into the panel, opens and closes the popover on
// a click, and refreshes at launch and every 60 seconds, recording each
// refresh into the history.
class MeterlyAppDelegate : public QObject {
    Q_OBJECT
public:
    struct Settings {
        FuelStore::Environment environment;
        QString resourceDirectory; // share/meterly
        bool notifications = true; // low-fuel warnings through the desktop
    };

    explicit MeterlyAppDelegate(Settings settings, QObject* parent = nullptr);
    ~MeterlyAppDelegate() override;

    // The launch sequence; `showPopover` opens the popover once the event loop runs.
    void applicationDidFinishLaunching(bool showPopover);
    void applicationWillTerminate();
    void togglePopover();
    void updateStatusItem();
    // Tells the desktop about fuel that runs low (see FuelAlerts).
    void notifyLowFuel();

    QtFuelStore& store() { return m_store; }
    const UsageHistory& history() const { return m_history; }
    AppUpdater& updater() { return m_updater; }
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    // Null until the popover is first opened.
    PopoverWindow* popover() const { return m_popover.get(); }
    PopoverView* popoverView() const { return m_view; }
    bool popoverShown() const;
    TrayMenu& trayMenu() { return m_menu; }
    // Brings the tray menu's lines and items up to date with the store.
    void updateTrayMenu();
    DesktopAppearance& appearance() { return m_appearance; }
    // The panel's foreground colour the icon is drawn in.
    QColor iconColor() const;

    static constexpr int kTimerSeconds = 60;
    // Set when an installed update asks to be started in this one's place.
    const QString& relaunchExecutable() const { return m_relaunch; }

signals:
    void quitRequested();

protected:
    // Sees the XEmbed icon's window appear, also when the tray starts later.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    PopoverWindow& ensurePopover();
    void applyAppearance();
    void nameTrayWindow();
    // Names the tray's window and reads the panel, watching a while for the
    // tray to place the icon.
    void watchPlacement();
    void connectTrayMenu();
    void createStatusItem();
    static bool statusNotifierHostPresent();
    void waitForStatusNotifierHost();
    bool startsAtLogin() const;
    void setStartAtLogin(bool on);
    // What the tray says about where the icon is, when it says anything.
    QRect placedIconGeometry() const;
    // The panel's colour around a placed XEmbed icon, read from the screen.
    void samplePanel();

    DesktopAppearance m_appearance;
    QtFuelStore m_store;
    UsageHistory m_history;
    AppUpdater m_updater;
    MarkImages m_marks;
    std::function<Instant()> m_clock;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    PopoverView* m_view = nullptr;
    std::unique_ptr<PopoverWindow> m_popover;
    std::unique_ptr<QTimer> m_timer;
    TrayMenu m_menu;
    FuelStore::Environment m_environment;
    QRect m_sampledGeometry;
    QTimer m_placementWatch;
    QTimer m_iconTimer;
    bool m_statusNotifier = false; // the icon is a StatusNotifierItem
    bool m_showWhenPlaced = false;
    static constexpr int kPlacementWaitTicks = 6; // of the 500 ms watch
    std::unique_ptr<QDBusServiceWatcher> m_hostWatch;
    QTimer m_hostPoll;
    int m_placementTries = 0;
    FuelAlerts m_alerts;
    DesktopNotifications m_notifications;
    bool m_notify = true;
    QPoint m_activationCursor;
    QString m_relaunch;
    QByteArray m_iconSignature; // what the icon set on the status item was drawn from
};

} // namespace meterly
