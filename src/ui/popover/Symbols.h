#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace meterly {

// The popover's monochrome symbols, drawn here as paths so that they look the
// same on every desktop whatever its icon theme.
enum class Symbol {
    gaugeNeedle, // an empty gauge, its needle at zero
    link,
    checkmarkCircle,
    arrowClockwise,
    arrowDownApp,
    arrowDownAppFilled,
    power,
    sliders, // three sliders, for the preferences
};

// The symbol drawn to fill `box` (square), in `color`.
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& color);

// A symbol as a label.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    SymbolLabel(Symbol symbol, int pointSize, QColor color, QWidget* parent = nullptr);
    void setSymbol(Symbol symbol);
    void setColor(QColor color);
    Symbol symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol m_symbol;
    int m_pointSize;
    QColor m_color;
};

// A plain button whose label is a symbol of 11 points centred in 20 x 20; the
// whole square takes clicks.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SymbolButton(Symbol symbol, QWidget* parent = nullptr);
    void setSymbol(Symbol symbol);
    Symbol symbol() const { return m_symbol; }
    void setColor(QColor color);
    void setFocusRingColor(QColor color);
    // Busy: drawn as a disabled button (its owner lets a press do nothing),
    // but it keeps the keyboard's focus: disabling it would send the focus on
    // to the next control, Quit, which the next Return would press.
    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    QSize sizeHint() const override { return minimumSize(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Space presses it, as any button; Enter and Return too.
    void keyPressEvent(QKeyEvent* event) override;

private:
    Symbol m_symbol;
    QColor m_color;
    QColor m_focusRing;
    bool m_busy = false;
};

} // namespace meterly
