#include "ui/tray/TrayPlacement.h"

#include "ui/app/DesktopAppearance.h"
#include "ui/tray/StatusIcon.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>
#include <map>

namespace meterly {
namespace {

constexpr char kTrayWindowClass[] = "QSystemTrayIconSys";
constexpr int kLastTick = 20; // ten seconds

bool isTrayWindow(const QObject* object)
{
    return object->isWidgetType() && qstrcmp(object->metaObject()->className(), kTrayWindowClass) == 0;
}

} // namespace

TrayPlacement::TrayPlacement(DesktopAppearance& appearance, QObject* parent)
    : QObject(parent)
    , m_appearance(appearance)
{
    m_watch.setInterval(500);
    connect(&m_watch, &QTimer::timeout, this, &TrayPlacement::tick);
    // Qt makes the XEmbed icon's window anew when a tray appears or restarts.
    qApp->installEventFilter(this);
}

TrayPlacement::~TrayPlacement()
{
    qApp->removeEventFilter(this);
}

void TrayPlacement::setIcon(QSystemTrayIcon* icon)
{
    m_icon = icon;
    m_sampledGeometry = QRect();
    watch();
}

void TrayPlacement::watch()
{
    m_ticks = 0;
    m_settled = false;
    nameTrayWindow();
    m_watch.start();
}

void TrayPlacement::tick()
{
    nameTrayWindow();
    samplePanel();
    const bool placed = iconGeometry().isValid();
    ++m_ticks;
    if (!m_settled && (placed || m_ticks >= kWaitTicks)) {
        m_settled = true;
        emit settled(placed);
    }
    if (placed || m_ticks >= kLastTick)
        m_watch.stop();
}

bool TrayPlacement::eventFilter(QObject* watched, QEvent* event)
{
    // Shown anew when a tray appears or restarts; moved when a tray embeds it,
    // however long after the start that is.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Move) && isTrayWindow(watched))
        QMetaObject::invokeMethod(this, &TrayPlacement::watch, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

QRect TrayPlacement::iconGeometry() const
{
    // Until a tray has embedded the icon, Qt reports it at the screen's
    // origin: that is no place to anchor to.
    const QRect geometry = m_icon ? m_icon->geometry() : QRect();
    if (geometry.topLeft().isNull() || geometry.isEmpty())
        return {};
    return geometry;
}

bool TrayPlacement::embedded()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) { return isTrayWindow(window); });
}

void TrayPlacement::sampleAgain()
{
    if (!m_watch.isActive())
        samplePanel();
}

void TrayPlacement::nameTrayWindow()
{
    // The tray's own window (XEmbed) carries the icon's accessible name.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (isTrayWindow(widget)) {
            widget->setAccessibleName(StatusIcon::accessibleName());
            widget->setWindowTitle(StatusIcon::accessibleName());
        }
    }
}

void TrayPlacement::samplePanel()
{
    const QRect icon = iconGeometry();
    if (!icon.isValid() || icon == m_sampledGeometry)
        return;
    m_sampledGeometry = icon;
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    if (!screen || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    // The commonest colour of a 2-pixel frame around the icon's window is the
    // panel's: the icon draws only inside its own window. Only the part on
    // the screen counts (a tray at the screen's edge).
    const QRect frame = icon.adjusted(-2, -2, 2, 2).intersected(screen->geometry());
    const QImage shot = screen
                            ->grabWindow(0, frame.x() - screen->geometry().x(), frame.y() - screen->geometry().y(),
                                frame.width(), frame.height())
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    if (shot.isNull())
        return;
    std::map<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (!icon.contains(frame.topLeft() + QPoint(x, y)))
                ++counts[shot.pixel(x, y) & 0xffffff];
        }
    }
    if (counts.empty())
        return;
    const auto commonest = std::max_element(
        counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    m_appearance.setPanelColor(QColor::fromRgb(commonest->first));
}

} // namespace meterly
