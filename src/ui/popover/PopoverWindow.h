#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

namespace meterly {

class PopoverView;

// The popover: a frameless pop-up window holding the view. It closes when the
// user clicks elsewhere or presses Escape; Ctrl+Q quits.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    explicit PopoverWindow(PopoverView* view);

    PopoverView* view() const { return m_view; }
    // Opens at the place `placement` gives on the screen holding `anchor`.
    void showNear(const QRect& iconGeometry, const QPoint& cursor);
    // Milliseconds since the epoch when it last closed; 0 before.
    qint64 closedAt() const { return m_closedAt; }

    // Under the icon (above it when the icon sits in the lower half of the
    // screen), centred on it; at the cursor when the icon's place is unknown;
    // always inside `available`.
    static QPoint placement(const QRect& iconGeometry, const QPoint& cursor, const QSize& size, const QRect& available);
    static constexpr int kGap = 4;

signals:
    void quitRequested();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    PopoverView* m_view;
    qint64 m_closedAt = 0;
};

} // namespace meterly
