// A stand-in for the desktop's notification service on the session bus
// (org.freedesktop.Notifications). Every Notify call is printed as one line:
//
//   notify <app name> TAB <summary> TAB <body> TAB <urgency>
//
// Prints "ready" once on the bus; quits when standard input ends.
#include "BusHelper.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

class Notifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(actions);
        Q_UNUSED(expireTimeout);
        std::printf("notify %s\t%s\t%s\t%d\n", qPrintable(appName), qPrintable(summary), qPrintable(body),
            hints.value(QStringLiteral("urgency"), -1).toInt());
        std::fflush(stdout);
        return ++m_last;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake_notifications");
    }
    void CloseNotification(uint id) { Q_UNUSED(id); }

private:
    uint m_last = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Notifications notifications;
    if (!meterly::test::registerOnSessionBus(&notifications, "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", QDBusConnection::ExportAllSlots, "fake_notifications"))
        return 1;
    const auto input = meterly::test::readCommands(application, [](const std::string&) {});
    return application.exec();
}

#include "fake_notifications.moc"
