#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

class QSystemTrayIcon;

namespace meterly {

class DesktopAppearance;

// Where the tray put the icon, and the panel around it. An XEmbed tray places
// the icon a moment after it is shown, and makes its window anew when the
// tray appears or restarts: each time, for ten seconds, the icon's window is
// named for screen readers and the panel's colour around it read into the
// appearance. A StatusNotifierItem host never says where the icon is.
class TrayPlacement : public QObject {
    Q_OBJECT
public:
    explicit TrayPlacement(DesktopAppearance& appearance, QObject* parent = nullptr);
    ~TrayPlacement() override;

    // The icon to follow (null: none yet). Watching starts at once.
    void setIcon(QSystemTrayIcon* icon);
    bool watching() const { return m_watch.isActive(); }
    // The icon's rectangle on the screen, once a tray has placed it.
    QRect iconGeometry() const;
    // Whether the icon is an XEmbed one: a window of ours inside the tray.
    static bool embedded();
    // Reads the panel again if the icon moved (a panel restyled, or another panel).
    void sampleAgain();

    static constexpr int kWaitTicks = 6; // of the 500 ms watch: how long `settled` waits

signals:
    // Once per watch: the tray placed the icon, or kWaitTicks passed without.
    void settled(bool placed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch();
    void tick();
    void nameTrayWindow();
    void samplePanel();

    DesktopAppearance& m_appearance;
    QSystemTrayIcon* m_icon = nullptr;
    QTimer m_watch;
    int m_ticks = 0;
    bool m_settled = false;
    QRect m_sampledGeometry;
};

} // namespace meterly
