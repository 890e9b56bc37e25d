/*
 * Turns numbers and instants into the gauge's arc path, its clock hands and two small badge
 * symbols. An instant becomes local time, then two angles, and only the drawing step turns those
 * into points on the screen. The painting functions save the painter on entry and restore it on
 * exit, so a caller finds its pen, brush and render hints as it left them.
 */
#include "ui/gauge/GaugeShapes.h"

#include <QDateTime>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace meterly {

QPainterPath fuelArc(double fraction, const QRectF& rect)
{
    QPainterPath path;
    // Negated on purpose: NaN compares false with everything, so it takes this way out too.
    if (!(fraction > 0))
        return path;
    // Qt counts angles counter-clockwise from three o'clock: the bottom is -90
    // and a clockwise sweep is negative.
    const double sweep = 360.0 * std::min(fraction, 1.0);
    // Starts the path on the circle; arcTo alone would first draw a line from the origin. A
    // fraction of 0.25 sweeps -90, from the bottom to nine o'clock.
    path.arcMoveTo(rect, -90);
    path.arcTo(rect, -90, -sweep);
    return path;
}

HandAngles handAngles(int hour, int minute)
{
    // The hour hand creeps half a degree a minute: 15:30 gives 3 * 30 + 15 = 105 and 30 * 6 = 180.
    return {(hour % 12) * 30.0 + minute * 0.5, minute * 6.0};
}

HandAngles handAnglesAt(Instant instant)
{
    // Floor, not truncation, keeps a fractional instant before 1970 in the second it belongs to.
    const auto seconds = static_cast<qint64>(std::floor(unixSeconds(instant)));
    const QTime local = QDateTime::fromSecsSinceEpoch(seconds).time();
    return handAngles(local.hour(), local.minute());
}

void drawClockHands(QPainter& painter, Instant instant, const QColor& color)
{
    const HandAngles angles = handAnglesAt(instant);
    const QPointF centre(135, 135);
    auto hand = [&](double angle, double length, double width) {
        // Moves zero from twelve to three o'clock for cos and sin. As y grows downwards, larger
        // angles turn clockwise: 90 gives theta 0, pointing right.
        const double theta = (angle - 90) * std::numbers::pi / 180;
        QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawLine(centre, centre + QPointF(length * std::cos(theta), length * std::sin(theta)));
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    hand(angles.hour, 57.75, 4.875);
    hand(angles.minute, 108.75, 2.625);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The hub comes last to cover where the hands meet: 131.625 + 6.75 / 2 = 135, their shared
    // centre.
    painter.drawEllipse(QRectF(131.625, 131.625, 6.75, 6.75));
    painter.restore();
}

void drawClockSymbol(QPainter& painter, QPointF centre, double size, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset holds the outer half of the 1.4 stroke, 0.7, inside the square.
    const double radius = size / 2 - 0.75;
    QPen pen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
    painter.drawLine(centre, centre + QPointF(0, -radius * 0.62));
    painter.drawLine(centre, centre + QPointF(radius * 0.45, radius * 0.2));
    painter.restore();
}

void drawCalendarSymbol(QPainter& painter, QPointF centre, double size, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double half = size / 2 - 0.75;
    const QRectF body(centre.x() - half, centre.y() - half * 0.8, half * 2, half * 1.8);
    QPen pen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 1.6, 1.6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRect(QRectF(body.left(), body.top(), body.width(), half * 0.45));
    // The rings that hold the sheets, and a few days.
    painter.drawRect(QRectF(centre.x() - half * 0.55, body.top() - half * 0.3, 1.2, half * 0.5));
    painter.drawRect(QRectF(centre.x() + half * 0.55 - 1.2, body.top() - half * 0.3, 1.2, half * 0.5));
    // Offsets are in units of `half`: columns start at 0.35, 0.9 and 1.45, so the last ends at
    // 1.75 of the body's width of 2.
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 3; ++column)
            painter.drawRect(QRectF(body.left() + half * (0.35 + column * 0.55),
                body.top() + half * (0.75 + row * 0.45), half * 0.3, half * 0.25));
    }
    painter.restore();
}

} // namespace meterly
