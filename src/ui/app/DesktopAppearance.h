#pragma once

#include <QColor>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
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
        // The panel behind the tray icon, where its pixels could be read (XEmbed).
        std::optional<QColor> panelColor = {};
        // The panel as the desktop's own configuration paints it (Plasma, LXQt, Xfce).
        std::optional<QColor> configuredPanelColor = {};
        // The preferences' icon-colour: "light" or "dark" rings, or empty for auto.
        QString ringsChoice = {};
        // What says the desktop wants high contrast: the portal's
        // org.freedesktop.appearance contrast (1: high), GNOME's
        // accessibility switch, the GTK theme's name (the portal's GNOME
        // setting, or Xfce's xsettings), METERLY_HIGH_CONTRAST=1|0.
        std::optional<uint> portalContrast = {};
        std::optional<bool> gnomeHighContrast = {};
        QString gnomeTheme = {};
        QString xfceTheme = {};
        QString highContrastOverride = {};
        // The desktop's text size: GNOME's font-name and text-scaling-factor
        // (the portal), Plasma's font (kdeglobals), Xfce's Gtk/FontName
        // (xsettings); METERLY_TEXT_SCALE.
        QString gnomeFont = {};
        std::optional<double> textScalingFactor = {};
        QString kdeFont = {};
        QString xfceFont = {};
        bool wayland = false;
        QString textScaleOverride = {};
    };

    // The colour the tray icon is drawn in, and why.
    struct TrayTone {
        enum class Kind { lightRings, darkRings, midTone };
        Kind kind = Kind::midTone;
        QString reason;
        QColor color() const;
        QString name() const; // "white", "black", "grey"
    };

    explicit DesktopAppearance(QObject* parent = nullptr);

    bool dark() const { return popoverIsDark(m_inputs); }
    bool highContrast() const { return wantsHighContrast(m_inputs); }
    double textScale() const { return textScale(m_inputs); }
    // The desktop's wish for less motion: METERLY_REDUCE_MOTION=1 forces it;
    // else the portal's GNOME setting (followed live), KDE's
    // AnimationDurationFactor 0 in kdeglobals, or `gsettings`.
    bool reduceMotion() const { return m_forcedReduceMotion || m_inputs.animationsEnabled == false; }
    TrayTone trayTone() const { return trayTone(m_inputs); }
    const Inputs& inputs() const { return m_inputs; }
    // What the tray's pixels say of the panel (nullopt: they could not be read).
    void setPanelColor(std::optional<QColor> color);
    // The program that hosts the tray's StatusNotifierItems, with its
    // arguments: waybar says its bar's colour in its style sheet.
    void setTrayHost(const QStringList& commandLine);
    // The rings' colour the user chose ("light", "dark"; empty: decided here).
    void setRingsChoice(const QString& choice);

    static bool popoverIsDark(const Inputs& inputs);
    // METERLY_HIGH_CONTRAST first; then the portal's contrast where it says
    // high; GNOME's high-contrast switch; a GTK theme named for high
    // contrast ("HighContrast", "Adwaita-HighContrastInverse").
    static bool wantsHighContrast(const Inputs& inputs);
    // How much larger than the desktop's usual the user has made its text,
    // which the popover follows (1 to 2): METERLY_TEXT_SCALE first; else the
    // size of the desktop's interface font over its packaged default (GNOME's
    // 11 points, Plasma's and Xfce's 10), times GNOME's text-scaling-factor
    // on Wayland (on X11 the desktop gives that to every program through
    // Xft.dpi, which scales Meterly already).
    static double textScale(const Inputs& inputs);
    // The size in points of a font as GNOME and Xfce write it ("Cantarell
    // 11", "Sans Bold 20") or as Plasma does ("Noto Sans,10,-1,5,50,0,0,0,0,0").
    static std::optional<double> fontPoints(const QString& font);
    // The panel's colour is not the desktop's colour scheme: GNOME's bar is
    // dark under a light scheme, and so are the default panels of Xfce,
    // polybar, tint2 and waybar while Qt's palette is light. So, first to
    // answer: METERLY_TRAY_THEME=light|dark names the panel; the panel's own
    // pixels, where an XEmbed tray lets them be read; the panel as Plasma's,
    // LXQt's or Xfce's configuration paints it; GNOME's top bar, dark in
    // either scheme; a dark scheme or palette, which panels follow. Where
    // nothing tells, a middle grey that reads on light and dark panels.
    static TrayTone trayTone(const Inputs& inputs);
    // WCAG relative luminance and contrast ratio.
    static double luminance(const QColor& color);
    static double contrast(const QColor& a, const QColor& b);
    // The panel's colour as Plasma paints it: a dark Plasma style named in
    // plasmarc (Breeze Twilight's breeze-dark) paints it dark whatever the
    // colour scheme; else the colour scheme's window background in kdeglobals
    // (Breeze's #eff0f1 where it says none).
    static QColor plasmaPanel(const QString& kdeglobals, const QString& plasmarc = {});
    // LXQt's panel: the background colour set in panel.conf, else its theme's
    // (a dark theme by its name; the packaged default is light, #edeceb).
    static QColor lxqtPanel(const QString& panelConf, const QString& lxqtConf);
    // Xfce's panel, from its xfconf channel (xfce4-panel.xml) and the desktop's
    // (xsettings.xml): the first panel's solid colour where its background
    // style sets one; else the GTK theme it is drawn in, dark where the
    // panel's dark mode is on (the packaged default) or the theme's name says
    // so, else light; nullopt for a background image, or a channel that is
    // not the panel's.
    static std::optional<QColor> xfcePanel(const QString& panelXml, const QString& xsettingsXml);
    // The background of waybar's bar in its style sheet (`window#waybar`),
    // its colour without the transparency; nullopt when it names none.
    static std::optional<QColor> waybarPanel(const QString& styleSheet);
    // A style sheet with each `@import` put where it stands, as CSS reads
    // it (a file's path taken from its folder `folder`): four levels at most,
    // sixteen files in all, through `read` (nothing for a file it cannot read).
    using StyleReader = std::function<std::optional<QString>(const QString& path)>;
    static QString withImports(const QString& styleSheet, const QString& folder, const StyleReader& read);
    // Whether kdeglobals leaves animations on; nullopt when it does not say.
    static std::optional<bool> animationsFromKdeGlobals(const QString& text);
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
    void readAnimations();
    void readConfiguredPanel();
    void apply(const QString& group, const QString& key, const QVariant& value);

    Inputs m_inputs;
    bool m_forcedReduceMotion = false;
    int m_portalQuestions = 0; // asked of the portal, not answered yet
};

} // namespace meterly
