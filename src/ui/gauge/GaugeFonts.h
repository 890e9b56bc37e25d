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

// The scale the popover is made at: 1 draws it as designed (its measures in
// points of one logical pixel each); where the desktop's text is larger, every
// measure and text of the popover grows with it. Read when a view is made.
double designScale();
void setDesignScale(double scale);
// A measure of the design, in whole pixels at that scale.
int scaled(double points);

// Text centred horizontally on `centre.x()` and vertically on its line box.
void drawCentredText(QPainter& painter, const QFont& font, const QString& text, QPointF centre, const QColor& color);

} // namespace meterly
