// A stand-in for the XDG desktop portal's settings on the session bus:
// org.freedesktop.appearance color-scheme and contrast, and GNOME's
// enable-animations, changed by commands on standard input, each change
// announced with SettingChanged as the real portal does.
//
//   scheme N        color-scheme becomes N (0 no preference, 1 dark, 2 light)
//   animations B    enable-animations becomes B (0 or 1)
//   contrast N      contrast becomes N (0 no preference, 1 high); unset, it
//                   is not found, as with a portal older than the key
//   font NAME       GNOME's font-name becomes NAME ("Cantarell 16.5"); unset,
//                   it is not found
//
// Usage: fake_portal SCHEME ANIMATIONS. Prints "ready" once on the bus.
#include "BusHelper.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

class Settings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint scheme = 0;
    bool animations = true;
    std::optional<uint> contrast;
    std::optional<QString> font;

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
        else if (group == "org.freedesktop.appearance" && key == "contrast" && contrast)
            value = *contrast;
        else if (group == "org.gnome.desktop.interface" && key == "font-name" && font)
            value = *font;
        if (!value.isValid()) {
            // The error is the answer: no empty reply after it.
            message.setDelayedReply(true);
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
    if (!meterly::test::registerOnSessionBus(&settings, "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Desktop", QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals,
            "fake_portal"))
        return 1;
    const auto input = meterly::test::readCommands(application, [&](const std::string& line) {
        const QStringList words = QString::fromStdString(line).split(' ', Qt::SkipEmptyParts);
        if (words.size() == 2 && words[0] == "scheme") {
            settings.scheme = words[1].toUInt();
            settings.announce("org.freedesktop.appearance", "color-scheme", settings.scheme);
        } else if (words.size() == 2 && words[0] == "animations") {
            settings.animations = words[1] != "0";
            settings.announce("org.gnome.desktop.interface", "enable-animations", settings.animations);
        } else if (words.size() >= 2 && words[0] == "font") {
            settings.font = QStringList(words.mid(1)).join(' ');
            settings.announce("org.gnome.desktop.interface", "font-name", *settings.font);
        } else if (words.size() == 2 && words[0] == "contrast") {
            settings.contrast = words[1].toUInt();
            settings.announce("org.freedesktop.appearance", "contrast", *settings.contrast);
        }
        std::printf("done\n");
        std::fflush(stdout);
    });
    return application.exec();
}

#include "fake_portal.moc"
