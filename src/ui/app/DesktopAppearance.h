#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace meterly {

// What the desktop says about looks: its colour scheme, whether it wants
// animations, and from that the popover's appearance and the tray icon's
// colour. Read from the XDG desktop portal's settings over D-Bus when there is
// one (and followed live), else from the application palette.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    enum class Scheme { noPreference, dark, light };

    // What decides, gathered so that the rules are plain functions.
    struct Inputs {
        Scheme scheme = Scheme::noPreference;
        bool paletteIsDark = false;
        QString currentDesktop; // XDG_CURRENT_DESKTOP
        QString trayThemeOverride; // METERLY_TRAY_THEME
        std::optional<bool> animationsEnabled;
    };

    explicit DesktopAppearance(QObject* parent = nullptr);

    bool dark() const { return popoverIsDark(m_inputs); }
    bool reduceMotion() const { return m_inputs.animationsEnabled == false; }
    bool panelIsDark() const { return panelIsDark(m_inputs); }
    const Inputs& inputs() const { return m_inputs; }

    static bool popoverIsDark(const Inputs& inputs);
    // METERLY_TRAY_THEME=light|dark names the panel; GNOME's top bar is dark
    // in either scheme; else the panel follows the scheme, then the palette.
    static bool panelIsDark(const Inputs& inputs);
    // The portal's color-scheme value: 1 prefers dark, 2 prefers light.
    static Scheme schemeFromPortal(const QVariant& value);

signals:
    void changed();

private slots:
    // SettingChanged(group, key, value), taken as a message: the value's
    // variant is unwrapped here whatever the portal nests in it.
    void settingChanged(const QDBusMessage& message);

private:
    void readPortal();
    void apply(const QString& group, const QString& key, const QVariant& value);

    Inputs m_inputs;
};

} // namespace meterly
