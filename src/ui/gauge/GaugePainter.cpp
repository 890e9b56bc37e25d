#include "ui/gauge/GaugePainter.h"

#include "ui/QtText.h"
#include "ui/gauge/GaugeFonts.h"
#include "ui/gauge/GaugeShapes.h"
#include "ui/gauge/MarkImages.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>

#include <cmath>

namespace meterly {
namespace {

// In drawing units. The ring radii are 118.5 and 93.75, 24.75 apart, so strokes 17.25 wide leave a
// gap of 7.5 between the rings. The badge positions in paintGauge() follow from these numbers and
// must change with them.
constexpr double kRingWidth = 17.25;
constexpr double kWeeklyDiameter = 237;
constexpr double kFiveHourDiameter = 187.5;
constexpr double kCentre = 135;

QRectF ringSquare(double diameter)
{
    return QRectF(kCentre - diameter / 2, kCentre - diameter / 2, diameter, diameter);
}

// Rounds down to the whole second, also before 1970: -0.5 becomes -1, where a plain cast would
// give 0. The result is in local time.
QDateTime localDateTime(Instant instant)
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(unixSeconds(instant))));
}

// Strokes the full track first and the arc over it. Pen and brush stay changed afterwards; the
// save and restore in paintGauge() keep that from its caller.
void drawRing(
    QPainter& painter, double diameter, const std::optional<FuelWindow>& window, const QColor& track, const QColor& arc)
{
    const QRectF square = ringSquare(diameter);
    QPen trackPen(track, kRingWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    trackPen.setMiterLimit(10);
    painter.setPen(trackPen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(square);
    // Remaining is a percentage, so 25 becomes the fraction 0.25. A missing window counts as 0,
    // and an empty path leaves the bare track.
    const QPainterPath path = fuelArc(window ? window->remaining / 100 : 0, square);
    if (path.isEmpty())
        return;
    QPen arcPen(arc, kRingWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    arcPen.setMiterLimit(10);
    painter.setPen(arcPen);
    painter.drawPath(path);
}

QFont captionFont(const QPainter& painter)
{
    return gaugeFont(painter.device(), 8.25, QFont::Bold, false, 0.6);
}

// "%", number, "%" on one baseline, 1.5 apart, the first sign invisible so the
// number itself sits on the centre; "—" alone without a window.
void drawReadout(QPainter& painter, const std::optional<FuelWindow>& window, QPointF centre, const QColor& color,
    FigureDisplay display)
{
    QFont numberFont = gaugeFont(painter.device(), 33, QFont::Black, true, -1.2);
    if (!window) {
        drawCentredText(painter, numberFont, QString::fromUtf8("\u2014"), centre, color);
        return;
    }
    const QFont percentFont = gaugeFont(painter.device(), 17.25, QFont::Black, true);
    const QFontMetricsF numberMetrics(numberFont, painter.device());
    const QFontMetricsF percentMetrics(percentFont, painter.device());
    const QString number = readoutNumber(shownPercent(window->remaining, display));
    const double numberWidth = numberMetrics.horizontalAdvance(number);
    const double percentWidth = percentMetrics.horizontalAdvance("%");
    const double spacing = 1.5;
    const double ascent = std::max(numberMetrics.ascent(), percentMetrics.ascent());
    const double descent = std::max(numberMetrics.descent(), percentMetrics.descent());
    const double baseline = centre.y() + (ascent - descent) / 2;
    const double left = centre.x() - (2 * percentWidth + 2 * spacing + numberWidth) / 2;
    painter.save();
    painter.setPen(color);
    painter.setFont(numberFont);
    painter.drawText(QPointF(left + percentWidth + spacing, baseline), number);
    painter.setFont(percentFont);
    painter.drawText(QPointF(left + percentWidth + 2 * spacing + numberWidth, baseline), "%");
    painter.restore();
}

// The disc in the background colour is as wide as the ring's stroke, so it cuts a gap into the
// ring for the symbol. The ring must therefore be painted before the badge.
void drawBadge(QPainter& painter, double y, bool calendar, const QColor& color, const FuelPalette& palette)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.background());
    painter.drawEllipse(QPointF(kCentre, y), kRingWidth / 2, kRingWidth / 2);
    painter.restore();
    if (calendar)
        drawCalendarSymbol(painter, QPointF(kCentre, y), 11, color);
    else
        drawClockSymbol(painter, QPointF(kCentre, y), 11, color);
}

// Draws a group of elements at one opacity as a whole, the way a layer is
// faded: overlapping parts inside it do not show through each other.
template <class Draw> void drawLayer(QPainter& painter, double opacity, Draw draw)
{
    if (opacity <= 0)
        return;
    // Full opacity needs no image of its own, so the drawing goes straight to the given painter,
    // and state it leaves behind stays there.
    if (opacity >= 1) {
        draw(painter);
        return;
    }
    const qreal ratio = painter.device()->devicePixelRatioF();
    // Counted in device pixels and rounded up, so that a fractional ratio such as 1.25 does not
    // lose the last partial pixel. Setting the ratio on the image lets the drawing code go on
    // using gauge units.
    const int side = static_cast<int>(std::ceil(kGaugeSide * ratio));
    QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // A new painter starts without the outer one's hints, so they are copied. The block ends
        // it before the image is drawn.
        QPainter inner(&layer);
        inner.setRenderHints(painter.renderHints());
        draw(inner);
    }
    painter.save();
    painter.setOpacity(opacity);
    painter.drawImage(QRectF(0, 0, kGaugeSide, kGaugeSide), layer);
    painter.restore();
}

// Empty both for a missing window and for one without a reset time, so callers need a single test.
std::optional<Instant> resetOf(const std::optional<FuelWindow>& window)
{
    return window ? window->resetsAt : std::nullopt;
}

} // namespace

// Rounds halves away from zero, 24.5 to "25". Colours go by the unrounded value: 10.4 reads "10"
// yet has the low colour, not the critical one.
QString readoutNumber(double remaining)
{
    return QString::number(static_cast<long long>(std::round(remaining)));
}

QString timeOnlyText(Instant instant)
{
    // The locale's short time, hours and minutes only: some locales' short
    // form carries seconds, which a reset time never needs.
    QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // Takes the separator along with the seconds: "HH:mm:ss" becomes "HH:mm", and "h:mm:ss AP"
    // becomes "h:mm AP".
    format.remove(QRegularExpression(R"([:.]?s+)"));
    return QLocale().toString(localDateTime(instant).time(), format.trimmed());
}

QString dayText(Instant instant)
{
    const QLocale locale;
    // Abbreviated weekday, day and abbreviated month, in the order the locale
    // writes day and month.
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    // "dd/MM/yyyy" has the day first and gives "ddd, d MMM"; "M/d/yy" gives "ddd, MMM d".
    const bool dayFirst = shortFormat.indexOf('d') < shortFormat.indexOf('M');
    const QString format = dayFirst ? "ddd, d MMM" : "ddd, MMM d";
    return locale.toUpper(locale.toString(localDateTime(instant).date(), format));
}

QString spokenDayText(Instant instant, Instant now)
{
    // As a person says it: "today", "tomorrow", "Monday" within the week,
    // else "18 December" (with the year when it is another), the day and
    // month in the locale's order and words.
    const QLocale locale;
    const QDate day = localDateTime(instant).date();
    const QDate today = localDateTime(now).date();
    const qint64 ahead = today.daysTo(day);
    if (ahead == 0)
        return QStringLiteral("today");
    if (ahead == 1)
        return QStringLiteral("tomorrow");
    if (ahead > 1 && ahead < 7)
        return locale.dayName(day.dayOfWeek(), QLocale::LongFormat);
    const QString shortFormat = locale.dateFormat(QLocale::ShortFormat);
    const bool dayFirst = shortFormat.indexOf('d') < shortFormat.indexOf('M');
    QString format = dayFirst ? QStringLiteral("d MMMM") : QStringLiteral("MMMM d");
    if (day.year() != today.year())
        format += QStringLiteral(" yyyy");
    return locale.toString(day, format);
}

QString spokenResetText(Instant instant, Instant now)
{
    return spokenDayText(instant, now) + QStringLiteral(" at ") + timeOnlyText(instant);
}

namespace {

// "5-HOUR", "WEEKLY", "MONTHLY"; a tier by its name alone ("PRO").
QString caption(WindowKind kind, const std::string& scope)
{
    if (!scope.empty())
        return QString::fromStdString(scope).toUpper();
    return QString::fromUtf8(windowKindLabel(kind).data(), qsizetype(windowKindLabel(kind).size())).toUpper();
}

} // namespace

GaugeRings gaugeRings(Provider provider, const UsageSnapshot* snapshot)
{
    // A provider that is detected only (GrokBot) has the one weekly ring.
    static const std::vector<WindowKind> kDetectedOnly = {WindowKind::weekly};
    const std::vector<WindowKind>& listed = info(provider).windowKinds;
    const std::vector<WindowKind>& kinds = listed.empty() ? kDetectedOnly : listed;
    GaugeRings rings;
    rings.paired = kinds.size() >= 2;
    rings.innerKind = kinds[0];
    rings.outerKind = rings.paired ? kinds[1] : kinds[0];
    // One kind in tiers: the first two tiers the snapshot has, in its order.
    if (snapshot && kinds.size() == 1) {
        std::vector<const UsageWindow*> tiers;
        for (const UsageWindow& window : snapshot->windows)
            if (window.kind == kinds[0] && !window.scope.empty())
                tiers.push_back(&window);
        if (tiers.size() >= 2) {
            rings.paired = true;
            rings.innerScope = tiers[0]->scope;
            rings.outerScope = tiers[1]->scope;
            rings.inner = tiers[0]->fuel;
            rings.outer = tiers[1]->fuel;
            return rings;
        }
    }
    if (snapshot) {
        if (rings.paired)
            rings.inner = snapshot->window(rings.innerKind);
        // Of several scopes of the outer kind, the one nearest to empty.
        for (const UsageWindow& window : snapshot->windows) {
            if (window.kind == rings.outerKind && (!rings.outer || window.fuel.remaining < rings.outer->remaining)) {
                rings.outer = window.fuel;
                rings.outerScope = window.scope;
            }
        }
    }
    return rings;
}

void paintGauge(QPainter& painter, const GaugeContent& content, MarkImages& marks)
{
    const FuelPalette& palette = content.palette;
    const UsageSnapshot* snapshot = content.state.snapshot();
    // The provider's shortest window is the inner ring and its next the outer
    // (five-hour and weekly); a provider with one kind of window (Copilot's
    // month) has the outer ring alone.
    const GaugeRings rings = gaugeRings(content.provider, snapshot);
    const std::optional<FuelWindow>& fiveHour = rings.inner;
    const std::optional<FuelWindow>& weekly = rings.outer;
    const QString outerName = caption(rings.outerKind, rings.outerScope);
    const QString innerName = caption(rings.innerKind, rings.innerScope);
    const bool weeklyOnly = !rings.paired;
    const double reset = std::clamp(content.resetFace, 0.0, 1.0);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    drawLayer(painter, 1 - 0.58 * reset, [&](QPainter& p) {
        drawRing(p, kWeeklyDiameter, weekly, palette.trackTint(weekly, palette.weeklyTrack()),
            palette.tint(weekly, palette.weeklyColor()));
        if (!weeklyOnly)
            drawRing(p, kFiveHourDiameter, fiveHour, palette.trackTint(fiveHour, palette.fiveHourTrack()),
                palette.tint(fiveHour, palette.fiveHourColor()));
    });

    const QString figureWord
        = content.display == FigureDisplay::used ? QStringLiteral(" USED") : QStringLiteral(" REMAINING");
    drawLayer(painter, 1 - reset, [&](QPainter& p) {
        const QFont caption = captionFont(p);
        if (weeklyOnly) {
            drawReadout(p, weekly, {kCentre, 82}, palette.tint(weekly, palette.weeklyColor()), content.display);
            drawCentredText(
                p, caption, outerName + figureWord, {kCentre, 108}, palette.tint(weekly, palette.weeklyLabel()));
            if (!weekly)
                drawCentredText(p, caption, "NO USAGE DATA", {kCentre, 180}, palette.secondaryText());
        } else {
            drawReadout(p, fiveHour, {kCentre, 82}, palette.tint(fiveHour, palette.fiveHourColor()), content.display);
            drawCentredText(
                p, caption, innerName + figureWord, {kCentre, 108}, palette.tint(fiveHour, palette.fiveHourLabel()));
            drawReadout(p, weekly, {kCentre, 165}, palette.tint(weekly, palette.weeklyColor()), content.display);
            drawCentredText(
                p, caption, outerName + figureWord, {kCentre, 190}, palette.tint(weekly, palette.weeklyLabel()));
        }
        marks.draw(p, content.provider, palette, QRectF(kCentre - 12, kCentre - 12, 24, 24));
        drawBadge(p, 253.5, true, palette.tint(weekly, palette.weeklyColor()), palette);
        if (!weeklyOnly)
            drawBadge(p, 228.75, false, palette.tint(fiveHour, palette.fiveHourColor()), palette);
    });

    drawLayer(painter, reset, [&](QPainter& p) {
        const std::optional<FuelWindow>& clockWindow = weeklyOnly ? weekly : fiveHour;
        if (std::optional<Instant> at = resetOf(clockWindow))
            drawLayer(p, 0.6, [&](QPainter& hands) { drawClockHands(hands, *at, palette.handsColor()); });
        const QFont caption = captionFont(p);
        const double weeklyY = weeklyOnly ? 82 : 165;
        const double weeklyCaptionY = weeklyOnly ? 108 : 190;
        if (!weeklyOnly) {
            const std::optional<Instant> at = resetOf(fiveHour);
            drawCentredText(p, gaugeFont(p.device(), 27.75, QFont::Black, true),
                at ? timeOnlyText(*at) : QString::fromUtf8("\u2014"), {kCentre, 82}, palette.fiveHourColor());
            drawCentredText(p, caption, innerName + " RESET", {kCentre, 108}, palette.fiveHourLabel());
        }
        const std::optional<Instant> weeklyAt = resetOf(weekly);
        // A day's window resets within the day: its time alone, as the inner one's.
        if (rings.outerKind == WindowKind::daily) {
            drawCentredText(p, gaugeFont(p.device(), 27.75, QFont::Black, true),
                weeklyAt ? timeOnlyText(*weeklyAt) : QString::fromUtf8("\u2014"), {kCentre, weeklyY},
                palette.weeklyColor());
            drawCentredText(p, caption, outerName + " RESET", {kCentre, weeklyCaptionY}, palette.weeklyLabel());
            return;
        }
        // The day line over the time line, 2 apart, centred as one block.
        const QFont dayFont = gaugeFont(p.device(), 15, QFont::Black, false);
        const QFont timeFont = gaugeFont(p.device(), 8.25, QFont::DemiBold, false);
        const QFontMetricsF dayMetrics(dayFont, p.device());
        const QFontMetricsF timeMetrics(timeFont, p.device());
        const double blockHeight = dayMetrics.height() + 2 + timeMetrics.height();
        const double top = weeklyY - blockHeight / 2;
        drawCentredText(p, dayFont, weeklyAt ? dayText(*weeklyAt) : "UNAVAILABLE",
            {kCentre, top + dayMetrics.height() / 2}, palette.weeklyColor());
        if (weeklyAt)
            drawCentredText(p, timeFont, timeOnlyText(*weeklyAt),
                {kCentre, top + dayMetrics.height() + 2 + timeMetrics.height() / 2}, palette.secondaryText());
        drawCentredText(p, caption, outerName + " RESET", {kCentre, weeklyCaptionY}, palette.weeklyLabel());
    });
    painter.restore();
}

QString gaugeAccessibilityLabel(Provider provider)
{
    return toQString(displayName(provider)) + " fuel";
}

QString gaugeAccessibilityValue(Provider provider, const UsageState& state, Instant now, FigureDisplay display)
{
    // Read aloud by readers that speak punctuation: no " · ", and the
    // provider's name, which the label says, not said again.
    QString summary = forTheEar(QString::fromStdString(state.summary()));
    if (summary == toQString(displayName(provider)))
        summary.clear();
    const UsageSnapshot* snapshot = state.snapshot();
    if (!snapshot)
        return summary;
    // Each window the gauge draws, its figure, then their resets in the same
    // order: "Five hour 34 percent remaining. Weekly 52 percent remaining. Five
    // hour resets today at 15:03. Weekly resets Monday at 13:00".
    const GaugeRings rings = gaugeRings(provider, snapshot);
    std::vector<std::pair<QString, const std::optional<FuelWindow>*>> shown;
    const auto spoken = [](WindowKind kind, const std::string& scope) {
        return QString::fromStdString(windowSpoken(UsageWindow{kind, scope, {}}));
    };
    if (rings.paired)
        shown.emplace_back(spoken(rings.innerKind, rings.innerScope), &rings.inner);
    shown.emplace_back(spoken(rings.outerKind, rings.outerScope), &rings.outer);
    QStringList sentences;
    if (!summary.isEmpty())
        sentences << summary;
    for (const auto& [name, window] : shown) {
        sentences << name + " "
                + (*window ? readoutNumber(shownPercent((*window)->remaining, display))
                            + (display == FigureDisplay::used ? " percent used" : " percent remaining")
                           : QString("unavailable"));
    }
    // A window without a reset keeps its place: the separators stay.
    for (const auto& [name, window] : shown) {
        sentences << (*window && (*window)->resetsAt ? name + " resets " + spokenResetText(*(*window)->resetsAt, now)
                                                     : QString());
    }
    return sentences.join(QStringLiteral(". "));
}

std::optional<double> gaugeAccessibilityCurrentValue(const UsageState& state, FigureDisplay display)
{
    const UsageSnapshot* snapshot = state.snapshot();
    const UsageWindow* lead = snapshot ? snapshot->lead() : nullptr;
    if (!lead)
        return std::nullopt;
    const double rounded = std::round(shownPercent(lead->fuel.remaining, display));
    // Orca says int(value / (maximum - minimum) * 100) percent, and in
    // doubles 58 / 100 * 100 is 57.99999999999999: the value is the rounded
    // figure, raised by the least step where that arithmetic falls short.
    double value = rounded;
    while (value < rounded + 1 && std::floor(value / (100.0 - 0.0) * 100) < rounded)
        value = std::nextafter(value, rounded + 1);
    return value;
}

} // namespace meterly
