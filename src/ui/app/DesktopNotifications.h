#pragma once

#include <QString>

namespace meterly {

// Notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Without a service on the
// bus a notification is dropped: nothing is queued or written anywhere.
class DesktopNotifications {
public:
    // Off when METERLY_NOTIFY says "off" (or "0", "false", "no").
    static bool enabledByEnvironment();

    // A notification service is on the session bus, or the bus can start one.
    static bool serviceAvailable();

    void send(const QString& summary, const QString& body, bool critical);
};

} // namespace meterly
