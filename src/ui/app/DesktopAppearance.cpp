#include "ui/app/DesktopAppearance.h"

#include "platform/FileIO.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPalette>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <map>

namespace meterly {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kGnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kGnomeAccessibility = QStringLiteral("org.gnome.desktop.a11y.interface");

// What the portal's answers change that the looks follow.
bool looksChanged(const DesktopAppearance::Inputs& before, const DesktopAppearance::Inputs& after)
{
    return before.scheme != after.scheme || before.animationsEnabled != after.animationsEnabled
        || DesktopAppearance::wantsHighContrast(before) != DesktopAppearance::wantsHighContrast(after)
        || DesktopAppearance::textScale(before) != DesktopAppearance::textScale(after);
}

// The portal wraps values in variants, once or (through Read) twice.
QVariant unwrap(QVariant value)
{
    // A plain value leaves the loop at once, and a doubly wrapped one after two rounds; the bound
    // keeps deeper nesting from going on.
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

// A regular file of at most a megabyte, as text: anything else at the path (a
// FIFO would hold the GUI thread) reads as nothing.
std::optional<QString> readText(const QString& path)
{
    const auto bytes = FileIO::readFile(QFile::encodeName(path).toStdString(), 1 << 20);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

// A configuration file of the user's ($XDG_CONFIG_HOME or ~/.config).
std::optional<QString> readConfig(const QString& name)
{
    // An empty XDG_CONFIG_HOME counts as unset, since it would otherwise make the path start at
    // the root folder.
    const QString config = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")
        ? QDir::homePath() + QStringLiteral("/.config")
        : qEnvironmentVariable("XDG_CONFIG_HOME");
    return readText(config + QLatin1Char('/') + name);
}

// The value of `key` in the `[group]` of an INI text, when it is there.
std::optional<QString> iniValue(const QString& text, QStringView group, QStringView key)
{
    // The first match wins. Group and key are compared whole and with case, and the value is
    // everything after the first equals sign, so "a = b=c" gives "b=c". A key outside the group,
    // or before any group, is passed over.
    bool inGroup = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = QStringView(line).mid(1, line.size() - 2) == group && line.endsWith(QLatin1Char(']'));
            continue;
        }
        if (inGroup && line.section(QLatin1Char('='), 0, 0).trimmed() == key)
            return line.section(QLatin1Char('='), 1).trimmed();
    }
    return std::nullopt;
}

// "r,g,b" as kdeglobals writes colours, or a name Qt knows ("#edeceb").
std::optional<QColor> colorValue(const QString& value)
{
    // Exactly three parts are taken as decimal channels, so "49,54,59" becomes #31363b, while
    // "300,0,0" is refused rather than clamped. Any other number of parts is tried as a colour
    // name.
    const QStringList parts = value.split(QLatin1Char(','));
    if (parts.size() == 3) {
        int channels[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            channels[i] = parts[i].trimmed().toInt(&ok);
            if (!ok || channels[i] < 0 || channels[i] > 255)
                return std::nullopt;
        }
        return QColor(channels[0], channels[1], channels[2]);
    }
    const QColor named = QColor::fromString(value);
    return named.isValid() ? std::optional<QColor>(named) : std::nullopt;
}

// The variable may list several desktops, as in "ubuntu:GNOME", so each entry is compared whole:
// "GNOME" matches that list, but "GNO" would not.
bool onDesktop(const QString& currentDesktop, QLatin1String name)
{
    return currentDesktop.split(QLatin1Char(':')).contains(name, Qt::CaseInsensitive);
}

} // namespace

// A theme with "dark" in its name decides before the window colour is looked at, because the panel
// follows the Plasma theme, which can differ from the colour scheme of the windows. Missing files
// arrive as empty text and end at the light default.
QColor DesktopAppearance::plasmaPanel(const QString& kdeglobals, const QString& plasmarc)
{
    if (iniValue(plasmarc, u"Theme", u"name").value_or(QString()).contains(QLatin1String("dark"), Qt::CaseInsensitive))
        return QColor(0x31, 0x36, 0x3b);
    // A colour that does not parse falls through to the default, just like a missing one.
    if (const auto value = iniValue(kdeglobals, u"Colors:Window", u"BackgroundNormal"))
        if (const std::optional<QColor> color = colorValue(*value))
            return *color;
    return QColor(0xef, 0xf0, 0xf1);
}

// Looks for an explicit panel colour first and only then at the theme's name. A colour that cannot
// be parsed does not end the search, so a later panel may still supply one.
QColor DesktopAppearance::lxqtPanel(const QString& panelConf, const QString& lxqtConf)
{
    // Each panel has a group of its own ([panel1], …); the first that sets a colour.
    bool inPanel = false;
    for (const QString& raw : panelConf.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inPanel = line.startsWith(QLatin1String("[panel"));
            continue;
        }
        if (inPanel && line.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("background-color"))
            if (const std::optional<QColor> color = colorValue(line.section(QLatin1Char('='), 1).trimmed()))
                return *color;
    }
    const QString theme = iniValue(lxqtConf, u"General", u"theme").value_or(QString());
    return theme.contains(QLatin1String("dark"), Qt::CaseInsensitive) ? QColor(0x31, 0x36, 0x3b)
                                                                      : QColor(0xed, 0xec, 0xeb);
}

namespace {

// An xfconf channel's properties by their path ("/panels/panel-1/size"): a
// property's value, or its array's values joined by commas.
std::map<QString, QString> xfconfProperties(const QString& xml, QString* channel)
{
    std::map<QString, QString> properties;
    QXmlStreamReader reader(xml);
    QStringList path;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("channel")) {
            *channel = reader.attributes().value(QLatin1String("name")).toString();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("property")) {
            path << reader.attributes().value(QLatin1String("name")).toString();
            properties[QLatin1Char('/') + path.join(QLatin1Char('/'))]
                = reader.attributes().value(QLatin1String("value")).toString();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("value") && !path.isEmpty()) {
            QString& joined = properties[QLatin1Char('/') + path.join(QLatin1Char('/'))];
            joined += (joined.isEmpty() ? QString() : QStringLiteral(","))
                + reader.attributes().value(QLatin1String("value")).toString();
        } else if (reader.isEndElement() && reader.name() == QLatin1String("property") && !path.isEmpty()) {
            path.removeLast();
        }
    }
    return reader.hasError() ? std::map<QString, QString>{} : properties;
}

} // namespace

std::optional<QColor> DesktopAppearance::xfcePanel(const QString& panelXml, const QString& xsettingsXml)
{
    QString channel;
    const std::map<QString, QString> panel = xfconfProperties(panelXml, &channel);
    if (channel != QLatin1String("xfce4-panel"))
        return std::nullopt;
    const auto value = [&panel](const QString& path) {
        auto found = panel.find(path);
        return found == panel.end() ? QString() : found->second;
    };
    const QString first = value(QStringLiteral("/panels")).section(QLatin1Char(','), 0, 0);
    const QString prefix = QStringLiteral("/panels/panel-") + (first.isEmpty() ? QStringLiteral("1") : first);
    const QString style = value(prefix + QStringLiteral("/background-style"));
    if (style == QLatin1String("2"))
        return std::nullopt; // an image: its colours are not known here
    if (style == QLatin1String("1")) {
        // 4.18 keeps four doubles from 0 to 1; earlier panels four 16-bit numbers.
        const QStringList rgba = value(prefix + QStringLiteral("/background-rgba")).split(QLatin1Char(','));
        const QStringList rgb16 = value(prefix + QStringLiteral("/background-color")).split(QLatin1Char(','));
        bool ok[3] = {false, false, false};
        if (rgba.size() == 4) {
            const double r = rgba[0].toDouble(&ok[0]), g = rgba[1].toDouble(&ok[1]), b = rgba[2].toDouble(&ok[2]);
            if (ok[0] && ok[1] && ok[2])
                return QColor::fromRgbF(
                    float(std::clamp(r, 0.0, 1.0)), float(std::clamp(g, 0.0, 1.0)), float(std::clamp(b, 0.0, 1.0)));
        } else if (rgb16.size() == 4) {
            const uint r = rgb16[0].toUInt(&ok[0]), g = rgb16[1].toUInt(&ok[1]), b = rgb16[2].toUInt(&ok[2]);
            if (ok[0] && ok[1] && ok[2])
                return QColor::fromRgba64(
                    quint16(std::min(r, 65535u)), quint16(std::min(g, 65535u)), quint16(std::min(b, 65535u)));
        }
    }
    // The system style: the GTK theme, in its dark variant where dark mode is on.
    QString settingsChannel;
    const std::map<QString, QString> settings = xfconfProperties(xsettingsXml, &settingsChannel);
    const auto theme = settings.find(QStringLiteral("/Net/ThemeName"));
    const bool darkTheme
        = theme != settings.end() && theme->second.contains(QLatin1String("dark"), Qt::CaseInsensitive);
    if (value(QStringLiteral("/panels/dark-mode")) == QLatin1String("true") || darkTheme)
        return QColor(0x35, 0x35, 0x35);
    return QColor(0xf6, 0xf5, 0xf4);
}

std::optional<QColor> DesktopAppearance::waybarPanel(const QString& styleSheet)
{
    static const QRegularExpression block(QStringLiteral("window#waybar\\s*\\{([^}]*)\\}"));
    static const QRegularExpression background(QStringLiteral("background(?:-color)?\\s*:\\s*([^;]+);"));
    static const QRegularExpression rgb(QStringLiteral("^rgba?\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)"));
    // The last rule that sets the bar's background wins, as in CSS: a user's
    // sheet after the one it imports.
    QString text;
    for (auto rules = block.globalMatch(styleSheet); rules.hasNext();) {
        const QRegularExpressionMatch value = background.match(rules.next().captured(1));
        if (value.hasMatch())
            text = value.captured(1).trimmed();
    }
    if (text.isEmpty())
        return std::nullopt;
    if (const QRegularExpressionMatch channels = rgb.match(text); channels.hasMatch())
        return colorValue(channels.captured(1) + ',' + channels.captured(2) + ',' + channels.captured(3));
    return colorValue(text);
}

QString DesktopAppearance::withImports(const QString& styleSheet, const QString& folder, const StyleReader& read)
{
    static const QRegularExpression import(
        QStringLiteral("@import\\s+(?:url\\(\\s*)?[\"']([^\"']+)[\"']\\s*\\)?[^;]*;"));
    int files = 0;
    std::function<QString(const QString&, const QString&, int)> expand
        = [&](const QString& text, const QString& base, int depth) {
              QString out;
              qsizetype at = 0;
              for (auto found = import.globalMatch(text); found.hasNext();) {
                  const QRegularExpressionMatch match = found.next();
                  out += QStringView(text).mid(at, match.capturedStart() - at);
                  at = match.capturedEnd();
                  if (depth >= 4 || files >= 16)
                      continue;
                  QString path = match.captured(1);
                  if (path.startsWith(QLatin1String("file://")))
                      path = path.mid(7);
                  if (QDir::isRelativePath(path))
                      path = QDir(base).filePath(path);
                  ++files;
                  if (const std::optional<QString> imported = read(path))
                      out += expand(*imported, QFileInfo(path).absolutePath(), depth + 1);
              }
              out += QStringView(text).mid(at);
              return out;
          };
    return expand(styleSheet, folder, 0);
}

void DesktopAppearance::setTrayHost(const QStringList& commandLine)
{
    if (commandLine.isEmpty() || QFileInfo(commandLine.first()).fileName() != QLatin1String("waybar"))
        return;
    // The style sheet it was started with, else the user's, else the system's.
    QString style;
    for (int i = 1; i < commandLine.size(); ++i) {
        const QString& argument = commandLine[i];
        if ((argument == QLatin1String("-s") || argument == QLatin1String("--style")) && i + 1 < commandLine.size())
            style = commandLine[i + 1];
        else if (argument.startsWith(QLatin1String("--style=")))
            style = argument.mid(8);
    }
    if (style.isEmpty()) {
        const QString config = qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME")
            ? QDir::homePath() + QStringLiteral("/.config")
            : qEnvironmentVariable("XDG_CONFIG_HOME");
        style = config + QStringLiteral("/waybar/style.css");
        if (!readText(style))
            style = QStringLiteral("/etc/xdg/waybar/style.css");
    }
    // Many a user's sheet imports the packaged one and changes a little.
    const std::optional<QString> text = readText(style);
    const std::optional<QColor> panel
        = text ? waybarPanel(withImports(*text, QFileInfo(style).absolutePath(), &readText)) : std::nullopt;
    if (!panel || panel == m_inputs.configuredPanelColor)
        return;
    m_inputs.configuredPanelColor = panel;
    emit changed();
}

void DesktopAppearance::readConfiguredPanel()
{
    if (onDesktop(m_inputs.currentDesktop, QLatin1String("KDE"))) {
        const QString kdeglobals = readConfig(QStringLiteral("kdeglobals")).value_or(QString());
        m_inputs.configuredPanelColor
            = plasmaPanel(kdeglobals, readConfig(QStringLiteral("plasmarc")).value_or(QString()));
        m_inputs.kdeFont = iniValue(kdeglobals, u"General", u"font").value_or(QString());
    } else if (onDesktop(m_inputs.currentDesktop, QLatin1String("LXQt")))
        m_inputs.configuredPanelColor = lxqtPanel(readConfig(QStringLiteral("lxqt/panel.conf")).value_or(QString()),
            readConfig(QStringLiteral("lxqt/lxqt.conf")).value_or(QString()));
    else if (onDesktop(m_inputs.currentDesktop, QLatin1String("XFCE"))) {
        // The user's channels, else the system's; a panel never set up starts from its packaged default.
        const QString channels = QStringLiteral("xfce4/xfconf/xfce-perchannel-xml/");
        const auto channel = [&channels](const QString& name) {
            return readConfig(channels + name)
                .value_or(readText(QStringLiteral("/etc/xdg/") + channels + name).value_or(QString()));
        };
        QString panel = channel(QStringLiteral("xfce4-panel.xml"));
        if (panel.isEmpty())
            panel = readText(QStringLiteral("/etc/xdg/xfce4/panel/default.xml")).value_or(QString());
        const QString xsettings = channel(QStringLiteral("xsettings.xml"));
        m_inputs.configuredPanelColor = xfcePanel(panel, xsettings);
        // Xfce's GTK theme, which the portal does not carry.
        QString channelName;
        const std::map<QString, QString> settings = xfconfProperties(xsettings, &channelName);
        if (const auto theme = settings.find(QStringLiteral("/Net/ThemeName")); theme != settings.end())
            m_inputs.xfceTheme = theme->second;
        if (const auto font = settings.find(QStringLiteral("/Gtk/FontName")); font != settings.end())
            m_inputs.xfceFont = font->second;
    }
}

DesktopAppearance::DesktopAppearance(QObject* parent)
    : QObject(parent)
{
    m_inputs.paletteIsDark = QApplication::palette().color(QPalette::Window).lightness() < 128;
    m_inputs.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    m_inputs.trayThemeOverride = qEnvironmentVariable("METERLY_TRAY_THEME");
    m_forcedReduceMotion = qEnvironmentVariable("METERLY_REDUCE_MOTION") == QLatin1String("1");
    m_inputs.highContrastOverride = qEnvironmentVariable("METERLY_HIGH_CONTRAST");
    m_inputs.textScaleOverride = qEnvironmentVariable("METERLY_TEXT_SCALE");
    m_inputs.wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    readConfiguredPanel();
    readPortal();
}

void DesktopAppearance::setRingsChoice(const QString& choice)
{
    if (choice == m_inputs.ringsChoice)
        return;
    m_inputs.ringsChoice = choice;
    emit changed();
}

// Fills in animationsEnabled only while it is still unknown, so a portal's answer is kept. What
// KDE's file says is stored without a signal, as the portal's reply handler compares and emits
// afterwards; the answer from gsettings comes later and emits for itself.
void DesktopAppearance::readAnimations()
{
    if (m_forcedReduceMotion || m_inputs.animationsEnabled)
        return;
    // Without a portal that says: KDE's own setting, then GNOME's.
    if (const std::optional<QString> kdeglobals = readConfig(QStringLiteral("kdeglobals")))
        m_inputs.animationsEnabled = animationsFromKdeGlobals(*kdeglobals);
    if (m_inputs.animationsEnabled)
        return;
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return;
    auto* process = new QProcess(this);
    connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        const QString said = QString::fromUtf8(process->readAllStandardOutput()).trimmed();
        // Anything but a clean exit with exactly "true" or "false" leaves the setting unknown,
        // including a process killed by the timer below.
        if (status != QProcess::NormalExit || code != 0
            || (said != QLatin1String("true") && said != QLatin1String("false")))
            return;
        const std::optional<bool> before = m_inputs.animationsEnabled;
        m_inputs.animationsEnabled = said == QLatin1String("true");
        if (m_inputs.animationsEnabled != before)
            emit changed();
    });
    // A program that fails to start never emits finished, so the object has to be deleted here as
    // well. Both signals may fire for a killed process, and a second deleteLater does no harm. The
    // timer is bound to the process and lapses with it.
    connect(process, &QProcess::errorOccurred, process, &QObject::deleteLater);
    // A gsettings that hangs (a dconf that does not answer) is not waited for.
    QTimer::singleShot(1000, process, &QProcess::kill);
    process->start(gsettings, {QStringLiteral("get"), kGnomeInterface, QStringLiteral("enable-animations")});
}

std::optional<bool> DesktopAppearance::animationsFromKdeGlobals(const QString& text)
{
    // [KDE] AnimationDurationFactor=0 turns animations off; any other factor leaves them on.
    bool inKde = false;
    // Stays empty when no valid factor is found, which lets the caller go on to gsettings. "0"
    // gives false, "0.5" gives true and "abc" is ignored; of several valid lines the last counts.
    std::optional<bool> enabled;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inKde = line == QLatin1String("[KDE]");
            continue;
        }
        if (!inKde || !line.startsWith(QLatin1String("AnimationDurationFactor")))
            continue;
        const QString value = line.section(QLatin1Char('='), 1).trimmed();
        bool ok = false;
        const double factor = value.toDouble(&ok);
        // The prefix test above also lets longer keys through, so the whole key is compared before
        // the value is used.
        if (ok && line.section(QLatin1Char('='), 0, 0).trimmed() == QLatin1String("AnimationDurationFactor"))
            enabled = factor > 0;
    }
    return enabled;
}

void DesktopAppearance::readPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        readAnimations();
        return;
    }
    bus.connect(kPortalService, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
        SLOT(settingChanged(QDBusMessage)));
    const std::pair<QString, QString> wanted[] = {
        {kAppearance, QStringLiteral("color-scheme")},
        {kGnomeInterface, QStringLiteral("enable-animations")},
        {kAppearance, QStringLiteral("contrast")},
        {kGnomeAccessibility, QStringLiteral("high-contrast")},
        {kGnomeInterface, QStringLiteral("gtk-theme")},
        {kGnomeInterface, QStringLiteral("font-name")},
        {kGnomeInterface, QStringLiteral("text-scaling-factor")},
    };
    // Asked without waiting: the answers (or, without a portal, the bus's
    // word that there is none) come through the event loop.
    m_portalQuestions = static_cast<int>(std::size(wanted));
    for (const auto& [group, key] : wanted) {
        QDBusMessage call
            = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettings, QStringLiteral("Read"));
        call << group << key;
        auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call, 1000), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, group = group, key = key](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusMessage reply = finished->reply();
                const Inputs before = m_inputs;
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    apply(group, key, unwrap(reply.arguments().constFirst()));
                // The fallbacks, once the portal has said what it knows.
                if (--m_portalQuestions == 0)
                    readAnimations();
                if (looksChanged(before, m_inputs))
                    emit changed();
            });
    }
}

void DesktopAppearance::settingChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3)
        return;
    const Inputs before = m_inputs;
    apply(arguments[0].toString(), arguments[1].toString(), unwrap(arguments[2]));
    if (looksChanged(before, m_inputs))
        emit changed();
}

void DesktopAppearance::apply(const QString& group, const QString& key, const QVariant& value)
{
    if (group == kAppearance && key == QLatin1String("color-scheme"))
        m_inputs.scheme = schemeFromPortal(value);
    else if (group == kGnomeInterface && key == QLatin1String("enable-animations") && value.typeId() == QMetaType::Bool)
        m_inputs.animationsEnabled = value.toBool();
    else if (group == kAppearance && key == QLatin1String("contrast")) {
        bool ok = false;
        const uint contrast = value.toUInt(&ok);
        m_inputs.portalContrast = ok ? std::optional(contrast) : std::nullopt;
    } else if (group == kGnomeAccessibility && key == QLatin1String("high-contrast")
        && value.typeId() == QMetaType::Bool)
        m_inputs.gnomeHighContrast = value.toBool();
    else if (group == kGnomeInterface && key == QLatin1String("gtk-theme") && value.typeId() == QMetaType::QString)
        m_inputs.gnomeTheme = value.toString();
    else if (group == kGnomeInterface && key == QLatin1String("font-name") && value.typeId() == QMetaType::QString)
        m_inputs.gnomeFont = value.toString();
    else if (group == kGnomeInterface && key == QLatin1String("text-scaling-factor")
        && value.typeId() == QMetaType::Double)
        m_inputs.textScalingFactor = value.toDouble();
}

std::optional<double> DesktopAppearance::fontPoints(const QString& font)
{
    // Plasma's: the family, then the size, after a comma.
    const QStringList fields = font.split(QLatin1Char(','));
    bool ok = false;
    double points = fields.size() > 1 ? fields.at(1).trimmed().toDouble(&ok) : 0;
    if (!ok) {
        // Pango's: the size is the description's last word.
        const QStringList words = font.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        points = words.size() > 1 ? words.constLast().toDouble(&ok) : 0;
    }
    if (!ok || !std::isfinite(points) || points <= 0 || points > 200)
        return std::nullopt;
    return points;
}

double DesktopAppearance::textScale(const Inputs& inputs)
{
    const auto bounded = [](double scale) { return std::isfinite(scale) ? std::clamp(scale, 1.0, 2.0) : 1.0; };
    bool ok = false;
    if (const double forced = inputs.textScaleOverride.toDouble(&ok); ok)
        return bounded(forced);
    std::optional<double> points;
    double usual = 11;
    if (onDesktop(inputs.currentDesktop, QLatin1String("KDE"))) {
        points = fontPoints(inputs.kdeFont);
        usual = 10;
    } else if (onDesktop(inputs.currentDesktop, QLatin1String("XFCE"))) {
        points = fontPoints(inputs.xfceFont);
        usual = 10;
    } else {
        points = fontPoints(inputs.gnomeFont);
    }
    double scale = points ? *points / usual : 1;
    if (inputs.wayland && inputs.textScalingFactor && *inputs.textScalingFactor > 0)
        scale *= *inputs.textScalingFactor;
    return bounded(scale);
}

bool DesktopAppearance::wantsHighContrast(const Inputs& inputs)
{
    if (inputs.highContrastOverride == QLatin1String("1"))
        return true;
    if (inputs.highContrastOverride == QLatin1String("0"))
        return false;
    if (inputs.portalContrast == 1u || inputs.gnomeHighContrast == true)
        return true;
    for (const QString& theme : {inputs.gnomeTheme, inputs.xfceTheme}) {
        if (theme.contains(QLatin1String("HighContrast"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The portal defines 1 as dark and 2 as light. 0, unknown numbers and values that are not numbers
// count as no preference.
DesktopAppearance::Scheme DesktopAppearance::schemeFromPortal(const QVariant& value)
{
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok)
        return Scheme::noPreference;
    return number == 1 ? Scheme::dark : number == 2 ? Scheme::light : Scheme::noPreference;
}

// A stated preference wins over the palette, so a light preference gives a light popover even with
// dark Qt colours.
bool DesktopAppearance::popoverIsDark(const Inputs& inputs)
{
    if (inputs.scheme != Scheme::noPreference)
        return inputs.scheme == Scheme::dark;
    return inputs.paletteIsDark;
}

// This colour comes before the configured one in trayTone; passing nullopt withdraws it and lets
// the configured one count again.
void DesktopAppearance::setPanelColor(std::optional<QColor> color)
{
    if (color == m_inputs.panelColor)
        return;
    m_inputs.panelColor = color;
    emit changed();
}

// Relative luminance, from 0 for black to 1 for white: each sRGB channel is made linear before
// weighting, as the stored values are not proportional to light. Opacity is not considered.
double DesktopAppearance::luminance(const QColor& color)
{
    auto channel
        = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The WCAG contrast ratio, the same whichever colour comes first. It runs from 1 for equal colours
// to 1.05 / 0.05 = 21 for black on white; the added 0.05 also keeps the divisor above zero.
double DesktopAppearance::contrast(const QColor& a, const QColor& b)
{
    const double first = luminance(a) + 0.05;
    const double second = luminance(b) + 0.05;
    return std::max(first, second) / std::min(first, second);
}

QColor DesktopAppearance::TrayTone::color() const
{
    switch (kind) {
    case Kind::lightRings: return QColor(255, 255, 255);
    case Kind::darkRings: return QColor(0, 0, 0, 222);
    case Kind::midTone: break;
    }
    // A middle grey, the one that reads best on light and dark panels alike:
    // as a flat colour 3.2:1 on Breeze's #eff0f1, 3.3:1 on Breeze Dark's
    // #31363b; drawn, with its lines' smoothed edges, the median inked pixel
    // keeps 2.7:1 on the desktops' default panels, white and black included.
    return QColor(0x86, 0x86, 0x86);
}

QString DesktopAppearance::TrayTone::name() const
{
    switch (kind) {
    case Kind::lightRings: return QStringLiteral("white");
    case Kind::darkRings: return QStringLiteral("black");
    case Kind::midTone: break;
    }
    return QStringLiteral("grey");
}

DesktopAppearance::TrayTone DesktopAppearance::trayTone(const Inputs& inputs)
{
    using Kind = TrayTone::Kind;
    const QString override = inputs.trayThemeOverride.trimmed().toLower();
    if (override == QLatin1String("dark"))
        return {Kind::lightRings, QStringLiteral("METERLY_TRAY_THEME=dark")};
    if (override == QLatin1String("light"))
        return {Kind::darkRings, QStringLiteral("METERLY_TRAY_THEME=light")};
    if (inputs.ringsChoice == QLatin1String("light"))
        return {Kind::lightRings, QStringLiteral("icon-colour light in the preferences")};
    if (inputs.ringsChoice == QLatin1String("dark"))
        return {Kind::darkRings, QStringLiteral("icon-colour dark in the preferences")};
    const auto onPanel = [](const QColor& panel, const QString& reason) {
        const bool light = contrast(QColor(255, 255, 255), panel) >= contrast(QColor(0, 0, 0), panel);
        return TrayTone{light ? Kind::lightRings : Kind::darkRings, reason + panel.name(QColor::HexRgb)};
    };
    if (inputs.panelColor)
        return onPanel(*inputs.panelColor, QStringLiteral("the tray's panel is "));
    if (inputs.configuredPanelColor)
        return onPanel(*inputs.configuredPanelColor, QStringLiteral("the desktop paints its panel "));
    if (onDesktop(inputs.currentDesktop, QLatin1String("GNOME")))
        return {Kind::lightRings, QStringLiteral("GNOME's top bar is dark")};
    if (inputs.scheme == Scheme::dark)
        return {Kind::lightRings, QStringLiteral("the desktop prefers dark")};
    if (inputs.scheme == Scheme::noPreference && inputs.paletteIsDark)
        return {Kind::lightRings, QStringLiteral("the desktop's colours are dark")};
    return {Kind::midTone,
        QStringLiteral("nothing tells the panel's colour; a middle grey reads on dark and light panels")};
}

} // namespace meterly
