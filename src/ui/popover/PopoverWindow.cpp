#include "ui/popover/PopoverWindow.h"

#include "ui/popover/PopoverView.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include <malloc.h>

namespace meterly {

namespace {

// Under a Wayland compositor, also through Xwayland (Qt made to use X11 with
// QT_QPA_PLATFORM=xcb): there an X11 pop-up's grab never reaches the
// compositor's other clients, so Escape and a click elsewhere would not close
// it, and the screen's free area does not leave out the compositor's bars.
bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

PopoverWindow::PopoverWindow(PopoverView* view)
    : QWidget(nullptr, (onWayland() ? Qt::Tool : Qt::Popup) | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
    , m_view(view)
    , m_wayland(onWayland())
{
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setWindowTitle(QStringLiteral("Meterly"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(view);
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setContext(Qt::WindowShortcut);
    connect(quit, &QShortcut::activated, this, &PopoverWindow::quitRequested);
    connect(view, &PopoverView::quitRequested, this, &PopoverWindow::quitRequested);
    connect(view, &PopoverView::preferencesRequested, this, &PopoverWindow::preferencesRequested);
    // The keyboard's road to the icon's menu (Refresh, Claude Code, updates,
    // Start at Login), which a tray opens only for the pointer: at the focused
    // control, as a context menu opens.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
        auto* menu = new QShortcut(keys, this);
        menu->setContext(Qt::WindowShortcut);
        connect(menu, &QShortcut::activated, this, [this] {
            QWidget* focused = focusWidget();
            const QWidget* at = focused && isAncestorOf(focused) ? focused : this;
            emit menuRequested(at->mapToGlobal(at->rect().center()));
        });
    }
    if (m_wayland) {
        // What a pop-up does by itself elsewhere.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, this, &QWidget::close);
    }
}

void PopoverWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (!m_wayland || event->type() != QEvent::ActivationChange || !isVisible())
        return;
    // A click elsewhere takes the focus away: the pop-up's outside click. Only
    // a focus this showing had counts (the news that the last one lost it may
    // come after the window is shown again), and only a loss that lasts: a
    // compositor takes the keyboard away for a moment when a keyboard is
    // added to the seat.
    if (isActiveWindow()) {
        m_hadFocus = true;
        return;
    }
    if (!m_hadFocus)
        return;
    QTimer::singleShot(kFocusLossGraceMs, this, [this] {
        if (isVisible() && !isActiveWindow()) {
            m_closedByClickAt = QDateTime::currentMSecsSinceEpoch();
            close();
        }
    });
}

QPoint PopoverWindow::placement(
    const QRect& iconGeometry, const QPoint& cursor, const QSize& size, const QRect& available)
{
    const bool hasIcon = iconGeometry.isValid() && !iconGeometry.isEmpty();
    const QPoint anchor = hasIcon ? iconGeometry.center() : cursor;
    const bool below = anchor.y() < available.center().y();
    int x = anchor.x() - size.width() / 2;
    int y;
    if (hasIcon)
        y = below ? iconGeometry.bottom() + 1 + kGap : iconGeometry.top() - kGap - size.height();
    else
        y = below ? cursor.y() + kGap : cursor.y() - kGap - size.height();
    // Inside the available area; a popover larger than it keeps its top left.
    x = std::max(available.left(), std::min(x, available.right() + 1 - size.width()));
    y = std::max(available.top(), std::min(y, available.bottom() + 1 - size.height()));
    return {x, y};
}

void PopoverWindow::showNear(const QRect& iconGeometry, const QPoint& cursor)
{
    m_iconGeometry = iconGeometry;
    m_cursor = cursor;
    place();
    show();
    raise();
    activateWindow();
}

void PopoverWindow::place()
{
    const bool hasIcon = m_iconGeometry.isValid() && !m_iconGeometry.isEmpty();
    QScreen* screen = QGuiApplication::screenAt(hasIcon ? m_iconGeometry.center() : m_cursor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // Never larger than the screen's free area: the view stacks and scrolls.
    m_view->setAvailableSize(available.size());
    adjustSize();
    // Opened without a click where the tray does not say where its icon is:
    // the top right, where trays usually sit.
    // Placed by the compositor where it is a toplevel.
    if (m_wayland)
        return;
    const QPoint cursor = !hasIcon && m_cursor.isNull() ? QPoint(available.right(), available.top()) : m_cursor;
    move(placement(m_iconGeometry, cursor, size(), available));
}

void PopoverWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        place();
}

void PopoverWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_hadFocus = false;
    // Closed by a press outside it (not by Escape, Quit or an update dialog).
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        m_closedByClickAt = QDateTime::currentMSecsSinceEpoch();
    // The tray application lives all day and the popover is mostly closed:
    // its native window and backing store (a shared image the size of the
    // popover) go once it is hidden, and come back when it is shown, and the
    // freed heap its drawing leaves behind is given back.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            destroy();
        ::malloc_trim(0);
    });
}

} // namespace meterly
