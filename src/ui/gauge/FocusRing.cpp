#include "ui/gauge/FocusRing.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

namespace meterly::FocusRing {

bool shown(const QWidget* widget)
{
    // Qt marks a window whose focus last moved by the keyboard.
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void draw(QPainter& painter, const QRectF& bounds, const QColor& color, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

} // namespace meterly::FocusRing
