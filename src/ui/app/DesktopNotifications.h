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

    void send(const QString& summary, const QString& body, bool critical);
};

} // namespace meterly
