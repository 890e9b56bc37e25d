#include "ui/app/DesktopAppearance.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPalette>

namespace meterly {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");

// The portal wraps values in variants, once or (through Read) twice.
QVariant unwrap(QVariant value)
{
    for (int depth = 0; depth < 3; ++depth) {
        if (value.userType() == qMetaTypeId<QDBusVariant>())
            value = value.value<QDBusVariant>().variant();
        else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            QDBusVariant inner;
            value.value<QDBusArgument>() >> inner;
            value = inner.variant();
        } else
            break;
    }
    return value;
}

} // namespace

DesktopAppearance::DesktopAppearance(QObject* parent)
    : QObject(parent)
{
    m_inputs.paletteIsDark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    m_inputs.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    m_inputs.trayThemeOverride = qEnvironmentVariable("METERLY_TRAY_THEME");
    readPortal();
}

void DesktopAppearance::readPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));
    const std::pair<QString, QString> wanted[] = {
        {kAppearance, QStringLiteral("color-scheme")},
        {kGnomeInterface, QStringLiteral("enable-animations")},
    };
    for (const auto& [group, key] : wanted) {
        QDBusMessage call
            = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
        call << group << key;
        // A short wait: without a portal the bus answers at once that there is none.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            apply(group, key, unwrap(reply.arguments().constFirst()));
    }
}

void DesktopAppearance::settingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3)
        return;
    const Inputs before = m_inputs;
    apply(arguments[0].toString(), arguments[1].toString(), unwrap(arguments[2]));
    if (before.scheme != m_inputs.scheme || before.animationsEnabled != m_inputs.animationsEnabled)
        emit changed();
}

void DesktopAppearance::apply(const QString& group, const QString& key, const QVariant& value)
{
    if (group == kAppearance && key == QLatin1String("color-scheme"))
        m_inputs.scheme = schemeFromPortal(value);
    else if (group == kGnomeInterface && key == QLatin1String("enable-animations") && value.typeId() == QMetaType::Bool)
        m_inputs.animationsEnabled = value.toBool();
}

DesktopAppearance::Scheme DesktopAppearance::schemeFromPortal(const QVariant& value)
{
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok)
        return Scheme::noPreference;
    return number == 1 ? Scheme::dark : number == 2 ? Scheme::light : Scheme::noPreference;
}

bool DesktopAppearance::popoverIsDark(const Inputs& inputs)
{
    if (inputs.scheme != Scheme::noPreference)
        return inputs.scheme == Scheme::dark;
    return inputs.paletteIsDark;
}

bool DesktopAppearance::panelIsDark(const Inputs& inputs)
{
    const QString override = inputs.trayThemeOverride.trimmed().toLower();
    if (override == QLatin1String("dark"))
        return true;
    if (override == QLatin1String("light"))
        return false;
    if (inputs.currentDesktop.split(QLatin1Char(':')).contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        return true;
    return popoverIsDark(inputs);
}

} // namespace meterly
