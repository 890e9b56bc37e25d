#pragma once

#include "core/history/HistoryWorker.h"
#include "core/store/FuelStore.h"
#include "ui/app/DesktopAppearance.h"
#include "ui/app/DesktopNotifications.h"
#include "ui/app/LowFuelWarnings.h"
#include "ui/app/SettingsWatcher.h"
#include "ui/app/StartAtLogin.h"
#include "ui/gauge/MarkImages.h"
#include "ui/store/QtFuelStore.h"
#include "ui/tray/StatusNotifierHost.h"
#include "ui/tray/TrayMenu.h"
#include "ui/tray/TrayPlacement.h"
#include "ui/update/AppUpdater.h"

#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace meterly {

class PopoverView;
class PopoverWindow;
class PreferencesWindow;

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
    // The Preferences window, made at its first opening, raised after.
    void showPreferences();
    void applicationWillTerminate();
    void togglePopover();
    void updateStatusItem();

    bool popoverShown() const;
    // Brings the tray menu's lines and items up to date with the store.
    void updateTrayMenu();
    // Records a refresh's readings and asks the record for the views.
    void recordAndAsk();
    // The preferences as they now stand: the refresh, the rings' colour, the figures.
    void applyPreferences();
    void historyAnswered(HistoryDigests digests);

    static constexpr int kTimerSeconds = 60;
    // Set when an installed update asks to be started in this one's place.
    const QString& relaunchExecutable() const { return m_relaunch; }

signals:
    void quitRequested();

private:
    PopoverWindow& ensurePopover();
    void applyAppearance();
    void connectTrayMenu();
    void createStatusItem();
    // Starts this Meterly again when a StatusNotifierItem host comes after the
    // icon went to an XEmbed tray.
    void followLaterStatusNotifierHost();
    static constexpr char kRestartedForHost[] = "METERLY_RESTARTED_FOR_TRAY_HOST";
    static constexpr int kMostRestartsForHost = 6;
    // Opens the popover under the icon once the icon is there and placed.
    void showPopoverWhenPlaced(bool settled = false);

    SettingsWatcher m_settingsWatcher;
    DesktopAppearance m_appearance;
    QtFuelStore m_store;
    // The record, on its own thread, and what it last answered for the live
    // sources (the charts, the tooltip's and the warnings' pace).
    HistoryWorker m_history;
    HistoryDigests m_digests;
    AppUpdater m_updater;
    MarkImages m_marks;
    std::function<Instant()> m_clock;
    // Before the icon, so that it outlives it: the icon's exported menu (a
    // StatusNotifierItem's) refers to it to the end.
    TrayMenu m_menu;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    TrayPlacement m_placement;
    StatusNotifierHost m_host;
    PopoverView* m_view = nullptr;
    // Whether the icon went to a StatusNotifierItem host when it was made.
    bool m_onHostKnown = false;
    bool m_onHost = false;
    std::unique_ptr<PreferencesWindow> m_preferences;
    std::unique_ptr<PopoverWindow> m_popover;
    double m_popoverScale = 1; // the design's scale it was made at
    QTimer m_timer;
    QTimer m_iconTimer;
    FuelStore::Environment m_environment;
    bool m_showWhenPlaced = false;
    DesktopNotifications m_notifications;
    StartAtLogin m_startAtLogin;
    LowFuelWarnings m_warnings;
    QPoint m_activationCursor;
    QPoint m_menuOpenedAt; // the pointer when the tray menu last opened
    QString m_relaunch;
    QByteArray m_iconSignature; // what the icon set on the status item was drawn from
};

} // namespace meterly
