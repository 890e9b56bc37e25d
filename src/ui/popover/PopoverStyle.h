#pragma once

#include "ui/QtText.h"
#include "ui/gauge/GaugeFonts.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <string_view>

namespace meterly {

// What the popover's sections share: the system font at a size in points (one
// point per logical pixel, as every measure of the popover, at the design's
// scale), text colours, labels, and plain filled shapes.

QFont systemFont(const QWidget* widget, double size, int weight = QFont::Normal, double tracking = 0);
void setTextColor(QWidget* widget, const QColor& color);
// A label wraps only between words: a long path ("~/.claude/settings.json.
// meterly-backup-…") may also break after its slashes, dots and dashes.
QString breakable(const QString& text);
QLabel* makeLabel(QWidget* parent, const QFont& font, bool wrap);
// A label's text, shown as given and named for the ear.
void setSpokenText(QLabel* label, const QString& shown);

// A plain filled shape: the card's rounded rectangle, the divider line and the
// footer's dot (a rounded square as round as it is small).
class FilledShape : public QWidget {
public:
    FilledShape(QWidget* parent, double cornerRadius);
    void setFill(const QColor& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_cornerRadius;
    QColor m_fill;
};

} // namespace meterly
