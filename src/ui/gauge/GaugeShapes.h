#pragma once

#include "core/time/Instant.h"

#include <QColor>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace meterly {

// The arc of a quota window: from the bottom of the circle inscribed in
// `rect`, clockwise, over `fraction` of a full turn (none for 0 or NaN).
QPainterPath fuelArc(double fraction, const QRectF& rect);

// Clock hand angles in degrees clockwise from twelve o'clock.
struct HandAngles {
    double hour = 0;
    double minute = 0;
};
HandAngles handAngles(int hour, int minute);
// The hands of the local wall-clock time at `instant`.
HandAngles handAnglesAt(Instant instant);

// The hour and minute hands and the hub on a fixed 270x270 area.
void drawClockHands(QPainter& painter, Instant instant, const QColor& color);

// The badge symbols, drawn into a square of side `size` centred on `centre`.
void drawClockSymbol(QPainter& painter, QPointF centre, double size, const QColor& color);
void drawCalendarSymbol(QPainter& painter, QPointF centre, double size, const QColor& color);

} // namespace meterly
