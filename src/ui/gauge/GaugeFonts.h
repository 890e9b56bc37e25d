#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QString>

class QPaintDevice;
class QPainter;

namespace meterly {

// DejaVu Sans, loaded by family so that every machine draws the same letters;
// its condensed face has digits of equal width. `size` is the em in drawing
// units (points), whatever the device's resolution.
QFont gaugeFont(const QPaintDevice* device, double size, int weight, bool condensed, double tracking = 0);

// Text centred horizontally on `centre.x()` and vertically on its line box.
void drawCentredText(QPainter& painter, const QFont& font, const QString& text, QPointF centre, const QColor& color);

} // namespace meterly
