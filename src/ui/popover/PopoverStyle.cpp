#include "ui/popover/PopoverStyle.h"

#include "ui/gauge/GaugeFonts.h"

#include <QPainter>

namespace meterly {

QFont systemFont(const QWidget* widget, double size, int weight, double tracking)
{
    return gaugeFont(widget, size * designScale(), weight, false, tracking * designScale());
}

// Edits a copy of the widget's current palette, so its other roles stay as they were.
void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QString breakable(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        const bool separator
            = text[i] == QLatin1Char('/') || text[i] == QLatin1Char('.') || text[i] == QLatin1Char('-');
        // A zero-width space lets the line break without showing. None is added before whitespace
        // or at the end: "a/b. c" gets one after the slash only.
        if (separator && i + 1 < text.size() && !text[i + 1].isSpace())
            out += QChar(0x200B);
    }
    return out;
}

void setSpokenText(QLabel* label, const QString& shown)
{
    label->setText(shown);
    label->setAccessibleName(forTheEar(shown));
}

QLabel* makeLabel(QWidget* parent, const QFont& font, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(wrap);
    // Without this, QLabel guesses the format, and text that looks like markup would be rendered
    // as such.
    label->setTextFormat(Qt::PlainText);
    return label;
}

FilledShape::FilledShape(QWidget* parent, double cornerRadius)
    : QWidget(parent)
    , m_cornerRadius(cornerRadius)
{
}

void FilledShape::setFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

void FilledShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
}

} // namespace meterly
