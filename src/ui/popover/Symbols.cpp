#include "ui/popover/Symbols.h"

#include "ui/gauge/GaugeFonts.h"

#include "ui/gauge/FocusRing.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace meterly {
namespace {

QPointF onCircle(QPointF centre, double radius, double degrees)
{
    const double radians = degrees * std::numbers::pi / 180;
    return {centre.x() + radius * std::cos(radians), centre.y() - radius * std::sin(radians)};
}

// An arc in Qt's angles (counter-clockwise from three o'clock).
QPainterPath arcPath(QPointF centre, double radius, double start, double sweep)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Starts the path on the arc itself; `arcTo` alone would first draw a line from the origin to
    // it.
    path.arcMoveTo(box, start);
    path.arcTo(box, start, sweep);
    return path;
}

} // namespace

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 20 x 20 grid, scaled to the box.
    painter.translate(box.topLeft());
    painter.scale(box.width() / 20, box.height() / 20);
    const QPen pen(color, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const QPointF centre(10, 10);

    switch (symbol) {
    case Symbol::gaugeNeedle: {
        painter.drawPath(arcPath({10, 12}, 8.5, -20, 220));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (double degrees : {160.0, 125.0, 90.0, 55.0, 20.0})
            painter.drawEllipse(onCircle({10, 12}, 5.6, degrees), 0.8, 0.8);
        painter.drawEllipse(QPointF(10, 12), 1.7, 1.7);
        painter.setPen(pen);
        painter.drawLine(QPointF(10, 12), onCircle({10, 12}, 5.2, 200));
        break;
    }
    case Symbol::link: {
        painter.translate(centre);
        painter.rotate(-45);
        painter.drawRoundedRect(QRectF(-8.5, -3.2, 10, 6.4), 3.2, 3.2);
        painter.drawRoundedRect(QRectF(-1.5, -3.2, 10, 6.4), 3.2, 3.2);
        break;
    }
    case Symbol::checkmarkCircle: {
        painter.drawEllipse(centre, 8.5, 8.5);
        QPainterPath check;
        check.moveTo(6.2, 10.3);
        check.lineTo(8.9, 13);
        check.lineTo(13.9, 7.2);
        painter.drawPath(check);
        break;
    }
    case Symbol::arrowClockwise: {
        painter.drawPath(arcPath(centre, 7, 75, -300));
        const QPointF tip = onCircle(centre, 7, 75);
        QPainterPath head;
        head.moveTo(tip + QPointF(-3.4, -2.6));
        head.lineTo(tip);
        head.lineTo(tip + QPointF(-2.6, 3.2));
        painter.drawPath(head);
        break;
    }
    case Symbol::arrowDownApp:
    case Symbol::arrowDownAppFilled: {
        const QRectF square(2, 2, 16, 16);
        QPainterPath arrow;
        arrow.moveTo(10, 5.5);
        arrow.lineTo(10, 13.5);
        arrow.moveTo(6.5, 10.3);
        arrow.lineTo(10, 13.8);
        arrow.lineTo(13.5, 10.3);
        if (symbol == Symbol::arrowDownApp) {
            painter.drawRoundedRect(square, 4, 4);
            painter.drawPath(arrow);
        } else {
            // The arrow is a hole in the square, so that whatever lies behind
            // (the popover's background) shows through it.
            QPainterPath filled;
            filled.addRoundedRect(square.adjusted(-0.9, -0.9, 0.9, 0.9), 4.5, 4.5);
            painter.fillPath(filled.subtracted(QPainterPathStroker(pen).createStroke(arrow)), color);
        }
        break;
    }
    case Symbol::sliders: {
        // Three tracks, each with its knob somewhere else along it.
        const std::pair<double, double> knobs[] = {{5, 7}, {10, 13}, {15, 8.5}};
        for (const auto& [y, x] : knobs) {
            painter.drawLine(QPointF(3, y), QPointF(x - 2.2, y));
            painter.drawLine(QPointF(x + 2.2, y), QPointF(17, y));
            painter.drawEllipse(QPointF(x, y), 2.2, 2.2);
        }
        break;
    }
    case Symbol::power: {
        painter.drawPath(arcPath({10, 10.8}, 7.2, 60, -300));
        painter.drawLine(QPointF(10, 2), QPointF(10, 9.5));
        break;
    }
    }
    painter.restore();
}

SymbolLabel::SymbolLabel(Symbol symbol, int pointSize, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_pointSize(pointSize)
    , m_color(color)
{
    // The size is settled here from the point size: 11 points give 13.75, rounded to 14 pixels.
    setFixedSize(sizeHint());
}

QSize SymbolLabel::sizeHint() const
{
    // A symbol is about one and a quarter of its point size across.
    const int side = scaled(m_pointSize * 1.25);
    return {side, side};
}

void SymbolLabel::setSymbol(Symbol symbol)
{
    if (symbol != m_symbol) {
        m_symbol = symbol;
        update();
    }
}

void SymbolLabel::setColor(QColor color)
{
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void SymbolLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawSymbol(painter, m_symbol, QRectF(rect()), m_color);
}

SymbolButton::SymbolButton(Symbol symbol, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    setFixedSize(scaled(20), scaled(20));
    setCursor(Qt::ArrowCursor);
    // Tab reaches it; a click does not leave the focus on it.
    setFocusPolicy(Qt::TabFocus);
}

void SymbolButton::setFocusRingColor(QColor color)
{
    m_focusRing = color;
    update();
}

void SymbolButton::keyPressEvent(QKeyEvent* event)
{
    // Plain Return and Enter press the button, with `animateClick` showing it down briefly before
    // it clicks. Other keys go to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier
        && isEnabled()) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SymbolButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    update();
}

void SymbolButton::setSymbol(Symbol symbol)
{
    // `PopoverFooter::display` passes a symbol at every evaluation, so an unchanged one costs no
    // repaint.
    if (symbol != m_symbol) {
        m_symbol = symbol;
        update();
    }
}

void SymbolButton::setColor(QColor color)
{
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor color = m_color;
    if (!isEnabled() || m_busy)
        color.setAlphaF(0.3f);
    else if (isDown())
        color.setAlphaF(0.6f);
    // Plain: no bezel, the symbol at 11 points in the middle of the square
    // (drawn in the design's 20-point square, at the size the button was made).
    const double scale = width() / 20.0;
    painter.scale(scale, scale);
    constexpr double side = 14;
    drawSymbol(painter, m_symbol, QRectF((20 - side) / 2, (20 - side) / 2, side, side), color);
    if (FocusRing::shown(this))
        FocusRing::draw(painter, QRectF(0, 0, 20, 20), m_focusRing, 5);
}

} // namespace meterly
