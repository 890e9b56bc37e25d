#include "ui/gauge/MarkImages.h"

#include "ui/gauge/FuelPalette.h"
#include "ui/gauge/GaugeFonts.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace meterly {
namespace {

// Keeps the proportions and centres the result: a 40x20 image in an 18x18 square becomes 18x9,
// with 4.5 free above and below.
QRectF fitted(const QSizeF& size, const QRectF& square)
{
    // An empty size has no proportions to keep, so the whole square is used.
    if (size.isEmpty())
        return square;
    const QSizeF scaled = size.scaled(square.size(), Qt::KeepAspectRatio);
    return QRectF(square.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
}

QRectF centredSquare(const QRectF& area, double side)
{
    return QRectF(area.center() - QPointF(side / 2, side / 2), QSizeF(side, side));
}

} // namespace

QImage tinted(const QImage& image, const QColor& color)
{
    // Works on a copy with an alpha channel, which SourceIn needs; the cached template stays as
    // loaded. The image must not be null, which draw checks before calling.
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // The fill is kept in proportion to the alpha already there: clear pixels stay clear, a
    // half-covered edge gets half the colour, and the template's own colours vanish.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    return result;
}

const QImage& MarkImages::markImage(Provider provider)
{
    auto found = m_marks.find(provider);
    if (found != m_marks.end())
        return found->second;
    // Any provider other than claude gets the ChatGPT name, so callers should ask only for these
    // two, as draw does.
    const QString name = provider == Provider::claude ? "claude-mark" : "chatgpt-mark";
    // Read by Qt's own PNG reader: left to detect the format, Qt would load
    // every image plugin (and keep them mapped) to ask each of them first.
    QImageReader reader(m_resourceDirectory + "/" + name + ".png", "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    // A failed read is stored as a null image, so later paints do not go back to the disk.
    // References handed out stay valid, since a std::map does not move its elements when it grows.
    return m_marks.emplace(provider, std::move(image)).first->second;
}

const std::optional<QImage>& MarkImages::grokAppIcon()
{
    if (m_grokIcon)
        return *m_grokIcon;
    // Sets the outer optional, meaning "searched", and leaves the inner one empty, meaning "not
    // found". Done before the search, it makes both outcomes final.
    m_grokIcon.emplace();
    const QString folders[] = {QString::fromStdString(m_paths.underRoot("/Applications").string()),
        QString::fromStdString(m_paths.home.string()) + "/Applications"};
    for (const QString& folder : folders) {
        for (const char* name : {"Grok Bot", "GrokBot", "Grok"}) {
            const QString path = folder + "/" + name + ".app/Contents/Resources/icon.icns";
            if (!QFileInfo::exists(path))
                continue; // nothing to read, and no image plugin loaded to find that out
            QImage icon(path);
            // A file that exists but does not decode is passed over and the search goes on to the
            // next name or folder.
            if (!icon.isNull()) {
                *m_grokIcon = std::move(icon);
                return *m_grokIcon;
            }
        }
    }
    return *m_grokIcon;
}

void MarkImages::draw(QPainter& painter, Provider provider, const FuelPalette& palette, const QRectF& area)
{
    painter.save();
    if (provider == Provider::chatGPT || provider == Provider::claude) {
        const QImage& image = markImage(provider);
        if (!image.isNull()) {
            const double side = provider == Provider::chatGPT ? 18 : 20;
            const QColor color = provider == Provider::chatGPT ? palette.primaryText() : QColor(kClaudeMarkColor);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(fitted(image.size(), centredSquare(area, side)), tinted(image, color));
        }
    } else if (provider == Provider::copilot) {
        // A mark of our own: flying goggles, two rounded lenses joined by a
        // bridge, the strap's ends out to either side, in the text colour.
        const QRectF box = centredSquare(area, 20);
        const double lens = 7, cy = box.center().y();
        const QRectF left(box.left() + 2, cy - lens / 2, lens, lens);
        const QRectF right(box.right() - 2 - lens, cy - lens / 2, lens, lens);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette.primaryText(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawRoundedRect(left, 2.5, 2.5);
        painter.drawRoundedRect(right, 2.5, 2.5);
        painter.drawLine(QPointF(left.right(), cy - 1), QPointF(right.left(), cy - 1));
        painter.drawLine(QPointF(box.left(), cy - 1.5), QPointF(left.left(), cy - 0.5));
        painter.drawLine(QPointF(right.right(), cy - 0.5), QPointF(box.right(), cy - 1.5));
    } else if (provider == Provider::gemini) {
        // A mark of our own: a four-pointed sparkle, its sides drawn in
        // toward the centre, filled in the text colour.
        const QPointF c = centredSquare(area, 20).center();
        const double r = 9.5, bow = 0.16 * r;
        QPainterPath sparkle;
        sparkle.moveTo(c.x(), c.y() - r);
        sparkle.quadTo(QPointF(c.x() + bow, c.y() - bow), QPointF(c.x() + r, c.y()));
        sparkle.quadTo(QPointF(c.x() + bow, c.y() + bow), QPointF(c.x(), c.y() + r));
        sparkle.quadTo(QPointF(c.x() - bow, c.y() + bow), QPointF(c.x() - r, c.y()));
        sparkle.quadTo(QPointF(c.x() - bow, c.y() - bow), QPointF(c.x(), c.y() - r));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.fillPath(sparkle, palette.primaryText());
    } else if (const std::optional<QImage>& icon = provider == Provider::grokBot ? grokAppIcon() : std::nullopt; icon) {
        painter.drawImage(fitted(icon->size(), area), *icon);
    } else {
        // A provider without a mark of its own: its initial.
        const QFont font = gaugeFont(painter.device(), 18, QFont::Black, false);
        const std::string_view name = displayName(provider);
        drawCentredText(
            painter, font, QString(QChar(name.empty() ? '?' : name.front())), area.center(), palette.primaryText());
    }
    painter.restore();
}

} // namespace meterly
