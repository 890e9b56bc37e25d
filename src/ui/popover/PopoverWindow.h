#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

namespace meterly {

class PopoverView;

// The popover: a frameless pop-up window holding the view. It closes when the
// user clicks elsewhere or presses Escape; Ctrl+Q quits.
//
// On Wayland a pop-up needs a parent surface and the serial of a click in it,
// which a tray icon's activation (a D-Bus call from the panel) never gives:
// Qt maps it once as a toplevel and never again. There it is a fixed-size
// toplevel instead, which the compositor places (tiling compositors float it),
// closed by Escape and when it loses the focus.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    explicit PopoverWindow(PopoverView* view);

    PopoverView* view() const { return m_view; }
    // Opens where `placement` puts it on the screen of the icon or cursor; a
    // null cursor (opened without a click) stands for the screen's top right.
    void showNear(const QRect& iconGeometry, const QPoint& cursor);
    // Milliseconds since the epoch when a click outside it last closed it; 0 before.
    qint64 closedByClickAt() const { return m_closedByClickAt; }

    // Under the icon (above it when the icon sits in the lower half of the
    // screen), centred on it; at the cursor when the icon's place is unknown;
    // always inside `available`.
    static QPoint placement(const QRect& iconGeometry, const QPoint& cursor, const QSize& size, const QRect& available);
    static constexpr int kGap = 4;
    static constexpr int kFocusLossGraceMs = 150;

signals:
    void quitRequested();
    void preferencesRequested();
    // The Menu key or Shift+F10: the icon's menu, at `where` (global).
    void menuRequested(QPoint where);

protected:
    void hideEvent(QHideEvent* event) override;
    // Content that grows while shown (a refresh brings a second gauge) is
    // placed again, so that it stays inside the screen.
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();

    PopoverView* m_view;
    bool m_wayland = false;
    bool m_hadFocus = false;
    qint64 m_closedByClickAt = 0;
    QRect m_iconGeometry;
    QPoint m_cursor;
};

} // namespace meterly
