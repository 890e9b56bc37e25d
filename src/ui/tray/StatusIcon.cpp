#include "ui/tray/StatusIcon.h"

#include "ui/QtText.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <vector>

namespace meterly {
namespace {

// The unfilled part of a ring, against the line's own opacity.
constexpr float kTrackOpacity = 0.4f;

// One provider's pair of rings: where it sits and how large it is drawn.
struct PairLayout {
    QPointF centre;
    double outerRadius;
    double innerRadius;
    double lineWidth;
    double dotRadius;
};

// The one provider's pair filling its 20 x 22 image.
constexpr PairLayout kSinglePair{QPointF(10, 11), 8.5, 4.75, 1.8, 1.0};

// Several providers share the 22-point square, one ring each: a second ring
// inside each would be under 4 pixels across, a grey smudge on a light panel.
struct RingLayout {
    QPointF centre;
    double radius;
    double lineWidth;
    double dotRadius;
};

// Two on the diagonal, top left and bottom right; three in a triangle, the
// first two above; four in the corners. The rings never touch and every line
// is more than 2 pixels thick at scale 1.
RingLayout sharedRing(std::size_t index, std::size_t count)
{
    if (count == 2) {
        const double at = index == 0 ? 6 : 16;
        return {QPointF(at, at), 4.6, 2.6, 1.2};
    }
    if (count == 3) {
        static constexpr QPointF kCentres[] = {{5.5, 5.5}, {16.5, 5.5}, {11, 16.5}};
        return {kCentres[index], 3.9, 2.2, 1.0};
    }
    return {QPointF(index % 2 == 0 ? 5.5 : 16.5, index < 2 ? 5.5 : 16.5), 3.9, 2.2, 1.0};
}

// The window nearest to empty: the one figure a shared ring shows.
std::optional<FuelWindow> lowestWindow(const UsageSnapshot& snapshot)
{
    const UsageWindow* lowest = snapshot.lowest();
    return lowest ? std::optional(lowest->fuel) : std::nullopt;
}

void drawRing(QPainter& painter, QPointF centre, double radius, double lineWidth,
    const std::optional<FuelWindow>& window, const QColor& foreground)
{
    QColor track = foreground;
    track.setAlphaF(foreground.alphaF() * kTrackOpacity);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(track, lineWidth));
    painter.drawEllipse(centre, radius, radius);
    if (!window || !(window->remaining > 0))
        return;
    const double sweep = std::min(window->remaining, 100.0) * 3.6;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Starts straight below the centre and runs clockwise on screen. Qt's
    // angles grow counter-clockwise from three o'clock, so below is -90.
    QPainterPath arc;
    arc.arcMoveTo(box, -90);
    arc.arcTo(box, -90, -sweep);
    painter.setPen(QPen(foreground, lineWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawPath(arc);
}

} // namespace

QSize StatusIcon::size(std::size_t liveCount)
{
    return liveCount >= 2 ? QSize(kHeight, kHeight) : QSize(kHeight - 2, kHeight);
}

QPainterPath StatusIcon::emptyIconText()
{
    // "ML" as DejaVu Sans Condensed Bold draws it at 13 points, unhinted: the
    // outline Qt gives for that text, each letter one straight-edged polygon,
    // its baseline's origin at (0, 0). Drawn from these figures rather than
    // from the font, an icon made before the first reading loads no fonts,
    // shaping or font configuration (3.5 MB the tray keeps all day); the
    // popover loads them if it is opened. A test holds them to the font.
    static constexpr QPointF kM[] = {{0.9219, -9.4844}, {3.3281, -9.4844}, {5.0000, -4.4062}, {6.6875, -9.4844},
        {9.0938, -9.4844}, {9.0938, 0}, {7.2969, 0}, {7.2969, -6.9375}, {5.6094, -1.8281}, {4.4062, -1.8281},
        {2.7188, -6.9375}, {2.7188, 0}, {0.9219, 0}};
    static constexpr QPointF kL[]
        = {{10.9219, -9.4844}, {12.8125, -9.4844}, {12.8125, -1.8438}, {16.1406, -1.8438}, {16.1406, 0}, {10.9219, 0}};
    QPainterPath path;
    const auto letter = [&path](const auto& corners) {
        path.moveTo(corners[0]);
        for (std::size_t i = 1; i < std::size(corners); ++i)
            path.lineTo(corners[i]);
        path.closeSubpath();
    };
    letter(kM);
    letter(kL);
    return path;
}

QImage StatusIcon::draw(const std::vector<Entry>& live, const QColor& foreground, qreal devicePixelRatio)
{
    const QSize points = size(live.size());
    QImage image((QSizeF(points) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    if (live.empty()) {
        // (2, 3) is the top left of the text's line box.
        const QPainterPath text = emptyIconText().translated(2, 3 + kEmptyIconAscent);
        painter.fillPath(text, foreground);
        return image;
    }
    const auto dot = [&](QPointF centre, double radius) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(foreground);
        painter.drawEllipse(centre, radius, radius);
    };
    if (live.size() == 1) {
        const auto& [source, state] = live.front();
        const Provider provider = source.provider;
        const UsageSnapshot* snapshot = state.snapshot();
        const PairLayout& pairLayout = kSinglePair;
        // The provider's shortest window outside, its next inside; a provider
        // with one kind of window (Copilot's month) draws the lowest as the one
        // ring.
        const std::vector<WindowKind>& kinds = info(provider).windowKinds;
        const bool pair = kinds.size() >= 2;
        const std::optional<FuelWindow> outer = !snapshot ? std::nullopt
            : pair                                        ? snapshot->window(kinds[0])
                                                          : lowestWindow(*snapshot);
        drawRing(painter, pairLayout.centre, pairLayout.outerRadius, pairLayout.lineWidth, outer, foreground);
        if (pair)
            drawRing(painter, pairLayout.centre, pairLayout.innerRadius, pairLayout.lineWidth,
                snapshot ? snapshot->window(kinds[1]) : std::nullopt, foreground);
        if (!snapshot || !snapshot->hasWindows())
            dot(pairLayout.centre, pairLayout.dotRadius);
        return image;
    }
    for (std::size_t i = 0; i < live.size(); ++i) {
        const UsageSnapshot* snapshot = live[i].second.snapshot();
        const RingLayout ring = sharedRing(i, live.size());
        const bool data = snapshot && snapshot->hasWindows();
        drawRing(painter, ring.centre, ring.radius, ring.lineWidth, data ? lowestWindow(*snapshot) : std::nullopt,
            foreground);
        if (!data)
            dot(ring.centre, ring.dotRadius);
    }
    return image;
}

QByteArray StatusIcon::signature(const std::vector<Entry>& live, const QColor& foreground)
{
    QByteArray out = foreground.name(QColor::HexArgb).toLatin1();
    const auto window = [&out](const std::optional<FuelWindow>& fuel) {
        out += fuel ? ' ' + QByteArray::number(std::clamp(fuel->remaining, 0.0, 100.0), 'g', 17) : QByteArray(" -");
    };
    for (const auto& [source, state] : live) {
        out += '|' + QByteArray::number(static_cast<int>(source.provider.index()))
            + QByteArray::fromStdString(source.account.folder.string());
        const UsageSnapshot* snapshot = state.snapshot();
        if (!snapshot || !snapshot->hasWindows()) {
            out += " dot";
            continue;
        }
        for (const UsageWindow& held : snapshot->windows) {
            out += ' ' + QByteArray::number(static_cast<int>(held.kind)) + QByteArray::fromStdString(held.scope);
            window(held.fuel);
        }
    }
    return out;
}

QIcon StatusIcon::icon(const std::vector<Entry>& live, const QColor& foreground)
{
    QIcon icon;
    for (qreal ratio : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(draw(live, foreground, ratio)));
    return icon;
}

QString StatusIcon::toolTip(const std::vector<Source>& live, const QStringList& paces)
{
    if (live.empty())
        return QStringLiteral("Meterly");
    QStringList names;
    for (const Source& source : live)
        names << QString::fromStdString(sourceName(source));
    QStringList lines{QStringLiteral("Meterly - ") + names.join(QStringLiteral(", "))};
    lines << paces;
    return lines.join(QLatin1Char('\n'));
}

QString StatusIcon::accessibleName()
{
    return QStringLiteral("Meterly \u00B7 usage gauges");
}

} // namespace meterly
