// A stand-in for the XDG desktop portal's settings on the session bus:
// org.freedesktop.appearance color-scheme and GNOME's enable-animations,
// changed by commands on standard input, each change announced with
// SettingChanged as the real portal does.
//
//   scheme N        color-scheme becomes N (0 no preference, 1 dark, 2 light)
//   animations B    enable-animations becomes B (0 or 1)
//
// Usage: fake_portal SCHEME ANIMATIONS. Prints "ready" once on the bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <string>

class Settings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 0;
    bool animations = true;

    void announce(const QString& group, const QString& key, const QVariant& value)
    {
        emit SettingChanged(group, key, QDBusVariant(value));
    }

public slots:
    // The real portal wraps the value in a second variant.
    QDBusVariant Read(const QString& group, const QString& key, const QDBusMessage& message)
    {
        QVariant value;
        if (group == "org.freedesktop.appearance" && key == "color-scheme")
            value = scheme;
        else if (group == "org.gnome.desktop.interface" && key == "enable-animations")
            value = animations;
        if (!value.isValid()) {
            QDBusConnection::sessionBus().send(
                message.createErrorReply("org.freedesktop.portal.Error.NotFound", "Requested setting not found"));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value)));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);
};

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Settings settings;
    if (argc > 1)
        settings.scheme = static_cast<uint>(std::stoul(argv[1]));
    if (argc > 2)
        settings.animations = std::string(argv[2]) != "0";
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject("/org/freedesktop/portal/desktop", &settings,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService("org.freedesktop.portal.Desktop")) {
        std::fprintf(stderr, "fake_portal: cannot register on the session bus\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            application.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const QStringList words = QString::fromStdString(pending.substr(0, end)).split(' ', Qt::SkipEmptyParts);
            pending.erase(0, end + 1);
            if (words.size() == 2 && words[0] == "scheme") {
                settings.scheme = words[1].toUInt();
                settings.announce("org.freedesktop.appearance", "color-scheme", settings.scheme);
            } else if (words.size() == 2 && words[0] == "animations") {
                settings.animations = words[1] != "0";
                settings.announce("org.gnome.desktop.interface", "enable-animations", settings.animations);
            }
            std::printf("done\n");
            std::fflush(stdout);
        }
    });
    return application.exec();
}

#include "fake_portal.moc"
