#pragma once

#include <QObject>
#include <QString>

#include <filesystem>

namespace meterly {

class DesktopNotifications;

// The tray menu's Start at Login: the same desktop entry `meterly --autostart`
// writes, for the installation's stable path, written by that mode run as a
// child the event loop watches. A failure is said on standard error and as a
// notification.
class StartAtLogin : public QObject {
    Q_OBJECT
public:
    StartAtLogin(std::filesystem::path executable, std::filesystem::path autostartFolder,
        DesktopNotifications& notifications, QObject* parent = nullptr);

    // Whether the entry is there now.
    bool on() const;
    void set(bool on);

signals:
    // The child has finished, well or not: the entry is as it now stands.
    void finished();

private:
    std::filesystem::path m_executable;
    std::filesystem::path m_entry;
    DesktopNotifications& m_notifications;
};

} // namespace meterly
