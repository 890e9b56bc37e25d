#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

namespace meterly {

// The ring around the control that holds the keyboard's focus: drawn only
// when the focus came from the keyboard (Tab, Shift+Tab, or the popover's
// opening), never after a click.
namespace FocusRing {

bool shown(const QWidget* widget);
// A ring of 2 px just inside `bounds`, with corners of `radius` (half the
// smaller side for a circle).
void draw(QPainter& painter, const QRectF& bounds, const QColor& color, qreal radius);

} // namespace FocusRing
} // namespace meterly
