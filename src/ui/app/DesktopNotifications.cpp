/*
 * Sends each notification as one D-Bus Notify call, after asking the bus whether a service runs or
 * can be started. The environment switch is a separate question that send() does not ask, so
 * callers must heed it themselves.
 */
#include "ui/app/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace meterly {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");

} // namespace

bool DesktopNotifications::enabledByEnvironment()
{
    const QString value = qEnvironmentVariable("METERLY_NOTIFY").trimmed().toLower();
    // Any other value, or none, leaves notifications on; " OFF " is trimmed and lowered to "off"
    // first.
    return !(value == QLatin1String("off") || value == QLatin1String("0") || value == QLatin1String("false")
        || value == QLatin1String("no"));
}

bool DesktopNotifications::serviceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface* names = bus.interface();
    // Without a bus interface to ask, the service counts as available.
    return !names || names->isServiceRegistered(kService).value()
        || names->activatableServiceNames().value().contains(kService);
}

void DesktopNotifications::send(const QString& summary, const QString& body, bool critical)
{
    // Neither running nor startable by the bus: there is no one to tell.
    if (!serviceAvailable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/Notifications"), kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("meterly"));
    // The urgency hint must travel as a byte, hence uchar: 2 is critical, 1 normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(critical ? 2 : 1));
    // Order and types must match Notify's signature: id 0 replaces no earlier notification, and
    // timeout -1 leaves the duration to the service.
    call << QStringLiteral("Meterly") << uint(0) << QStringLiteral("meterly") << summary << body << QStringList()
         << hints << int(-1);
    // Fire and forget: the answer (an id, or an error) changes nothing here.
    call.setAutoStartService(true);
    bus.send(call);
}

} // namespace meterly
