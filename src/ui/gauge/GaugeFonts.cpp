#include "ui/gauge/GaugeFonts.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace meterly {
namespace {

double g_designScale = 1;

} // namespace

double designScale()
{
    return g_designScale;
}

void setDesignScale(double scale)
{
    g_designScale = std::isfinite(scale) && scale > 0 ? scale : 1;
}

int scaled(double points)
{
    return static_cast<int>(std::lround(points * g_designScale));
}

QFont gaugeFont(const QPaintDevice* device, double size, int weight, bool condensed, double tracking)
{
    QFont font(condensed ? "DejaVu Sans Condensed" : "DejaVu Sans");
    const int dpi = device ? device->logicalDpiY() : 96;
    // Points are 1/72 inch, so size 33 at 96 dpi becomes 24.75 points, which is 33 pixels again.
    font.setPointSizeF(size * 72.0 / (dpi > 0 ? dpi : 96));
    font.setWeight(static_cast<QFont::Weight>(weight));
    if (condensed)
        font.setStretch(QFont::Condensed);
    if (tracking != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

void drawCentredText(QPainter& painter, const QFont& font, const QString& text, QPointF centre, const QColor& color)
{
    const QFontMetricsF metrics(font, painter.device());
    const double width = metrics.horizontalAdvance(text);
    // y grows downwards: with ascent 30 and descent 8 the baseline lies 11 below the centre, and
    // the box reaches 19 either way.
    const double baseline = centre.y() + (metrics.ascent() - metrics.descent()) / 2;
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(centre.x() - width / 2, baseline), text);
    painter.restore();
}

} // namespace meterly
