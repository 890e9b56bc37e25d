#include "ui/popover/HistoryChart.h"

#include "ui/QtText.h"
#include "ui/gauge/FocusRing.h"
#include "ui/gauge/GaugePainter.h"

#include "ui/gauge/FuelPalette.h"
#include "ui/popover/PopoverStyle.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace meterly {
namespace {

constexpr double kCaptionHeight = 16;
constexpr double kGap = 10;
constexpr double kSameReset = 60; // seconds: sources round a reset by a second or two

// Two missing resets count as the same one, a missing and a known reset do not. 14:00:00 and
// 14:00:02 match; 14:00 and 19:00 do not.
bool sameReset(const std::optional<Instant>& a, const std::optional<Instant>& b)
{
    if (!a || !b)
        return !a && !b;
    return std::abs((*a - *b).count()) <= kSameReset;
}

QString percentLeft(double remaining)
{
    return QString::number(static_cast<int>(std::lround(remaining))) + QStringLiteral(" % left");
}

// The same for the ear: "62 percent left".
QString percentSaid(double remaining)
{
    return QString::number(static_cast<int>(std::lround(remaining))) + QStringLiteral(" percent left");
}

} // namespace

namespace {

// Announced as a chart (a plain widget is a "filler" to screen readers),
// with its name and the sentence of what it shows as the description.
QAccessibleInterface* chartAccessibleFactory(const QString&, QObject* object)
{
    if (auto* chart = dynamic_cast<HistoryChart*>(object))
        return new QAccessibleWidget(chart, QAccessible::Chart);
    return nullptr;
}

} // namespace

void HistoryChart::installAccessibility()
{
    QAccessible::installFactory(chartAccessibleFactory);
}

HistoryChart::HistoryChart(Provider provider, QWidget* parent)
    : QWidget(parent)
    , m_provider(provider)
{
    setFixedSize(scaled(kWidth + 2 * kRingRoom), scaled(kHeight + 2 * kRingRoom));
    setMouseTracking(true);
    // Tab reaches it, so that a reader hears its description.
    setFocusPolicy(Qt::TabFocus);
}

QString HistoryChart::Panel::emptyText() const
{
    if (unreadable)
        return QStringLiteral("History unreadable");
    return noWindow ? QStringLiteral("No such window") : QStringLiteral("No history yet");
}

HistoryChart::Charted HistoryChart::leadCharted(Provider provider, const UsageSnapshot& snapshot)
{
    const std::vector<WindowKind>& kinds = info(provider).windowKinds;
    Charted charted{kinds.empty() ? WindowKind::fiveHour : kinds.front(), {}};
    for (const UsageWindow& window : snapshot.windows) {
        if (window.kind == charted.kind) {
            charted.scope = window.scope;
            break;
        }
    }
    return charted;
}

HistoryChart::Charted HistoryChart::weekCharted(Provider provider, const UsageSnapshot& snapshot)
{
    if (reportsWindow(provider, WindowKind::weekly) || info(provider).windowKinds.empty())
        return {WindowKind::weekly, {}};
    return leadCharted(provider, snapshot);
}

HistoryChart::Panel HistoryChart::fiveHourPanel(const std::vector<HistoryRow>& rows, const UsageSnapshot& snapshot,
    const std::optional<Pace>& pace, Instant now, const Charted& charted)
{
    // A provider whose shortest window is the month (Copilot) charts that
    // month; one whose shortest is a day, that day.
    const bool monthly = charted.kind == WindowKind::monthly;
    const std::optional<FuelWindow> current = snapshot.window(charted.kind, charted.scope);
    const HistoryWindow kind = charted.kind;
    Panel panel;
    panel.noWindow = !current;
    if (!current || !current->resetsAt || *current->resetsAt <= now)
        return panel;
    const FuelWindow& window = *current;
    panel.to = *window.resetsAt;
    panel.from = monthly ? monthBefore(panel.to) : panel.to - Seconds(windowKindSeconds(kind));
    std::vector<std::pair<Instant, double>> run;
    for (const HistoryRow& row : rows) {
        if (row.window == kind && row.scope == charted.scope && row.observedAt >= panel.from && row.observedAt <= now
            && sameReset(row.resetsAt, window.resetsAt))
            run.emplace_back(row.observedAt, 100 - row.usedPercent);
    }
    if (run.empty())
        return panel;
    if (snapshot.observedAt > run.back().first && snapshot.observedAt <= now)
        run.emplace_back(snapshot.observedAt, window.remaining);
    // The last reading holds until now.
    if (run.back().first < now)
        run.emplace_back(now, run.back().second);
    panel.runs.push_back(run);

    // Projected at the last half hour's rate where known, else the window's average.
    const double remaining = run.back().second;
    const double elapsed = (now - panel.from).count();
    double rate = elapsed > 0 ? (100 - remaining) / elapsed : 0;
    if (pace && pace->recent && pace->rate)
        rate = std::max(0.0, *pace->rate);
    const double left = (panel.to - now).count();
    if (rate > 0 && remaining / rate < left)
        panel.projection = std::pair{now + Seconds(remaining / rate), 0.0};
    else
        panel.projection = std::pair{panel.to, std::max(0.0, remaining - rate * left)};
    return panel;
}

HistoryChart::Panel HistoryChart::weekPanel(
    const std::vector<HistoryRow>& rows, const UsageSnapshot& snapshot, Instant now, const Charted& charted)
{
    // The last seven days of the month (or of the days) where the provider has no week.
    const std::optional<FuelWindow> current = snapshot.window(charted.kind, charted.scope);
    const HistoryWindow kind = charted.kind;
    Panel panel;
    panel.to = now;
    panel.from = now - std::chrono::duration_cast<Seconds>(kWeeklyWindow);
    std::optional<Instant> lastReset;
    for (const HistoryRow& row : rows) {
        if (row.window != kind || row.scope != charted.scope || row.observedAt < panel.from || row.observedAt > now)
            continue;
        // A new week: the line breaks rather than climbing back up.
        if (panel.runs.empty() || !sameReset(row.resetsAt, lastReset))
            panel.runs.emplace_back();
        panel.runs.back().emplace_back(row.observedAt, 100 - row.usedPercent);
        lastReset = row.resetsAt;
    }
    if (panel.runs.empty()) {
        panel.noWindow = !current;
        return panel;
    }
    if (current && snapshot.observedAt > panel.runs.back().back().first && snapshot.observedAt <= now) {
        if (!sameReset(current->resetsAt, lastReset))
            panel.runs.emplace_back();
        panel.runs.back().emplace_back(snapshot.observedAt, current->remaining);
    }
    if (panel.runs.back().back().first < now)
        panel.runs.back().emplace_back(now, panel.runs.back().back().second);
    return panel;
}

void HistoryChart::display(
    const HistoryDigest& digest, const UsageSnapshot& snapshot, Instant now, const TimeZone& zone)
{
    m_now = now;
    m_zone = zone;
    // Each panel takes its window's rows: a provider whose one window is the
    // month charts the month and its last seven days.
    m_lead = leadCharted(m_provider, snapshot);
    // The recent pace is the paced window's: it projects this panel only where that is the one charted.
    const UsageWindow* paced = pacedWindow(snapshot);
    const bool charted = paced && paced->kind == m_lead.kind && paced->scope == m_lead.scope;
    m_fiveHour = fiveHourPanel(digest.rows, snapshot, charted ? digest.recentPace : std::nullopt, now, m_lead);
    m_week = weekPanel(digest.rows, snapshot, now, weekCharted(m_provider, snapshot));
    m_fiveHour.unreadable = m_week.unreadable = !digest.readable;
    describe();
    update();
}

void HistoryChart::setDark(bool dark)
{
    m_dark = dark;
    update();
}

QRectF HistoryChart::fiveHourPlot() const
{
    const double width = (kWidth - kGap) / 2;
    return QRectF(kRingRoom, kRingRoom + kCaptionHeight, width, kHeight - kCaptionHeight);
}

QRectF HistoryChart::weekPlot() const
{
    return fiveHourPlot().translated(fiveHourPlot().width() + kGap, 0);
}

// Maps time to x and fuel to y, with out-of-range values held at the edges. Halfway through the
// span with 25 left falls in the middle, a quarter of the inner height above the bottom. A span of
// zero, as in a panel never filled, puts the point at the right edge instead of dividing by zero.
QPointF HistoryChart::position(const Panel& panel, const QRectF& plot, Instant at, double remaining)
{
    const double span = (panel.to - panel.from).count();
    const double x = span > 0 ? std::clamp((at - panel.from).count() / span, 0.0, 1.0) : 1.0;
    // The end dot's radius inside the plot on every side.
    const QRectF inner = plot.adjusted(3, 3, -3, -3);
    return {
        inner.left() + x * inner.width(), inner.bottom() - std::clamp(remaining, 0.0, 100.0) / 100 * inner.height()};
}

void HistoryChart::paintPanel(QPainter& painter, const Panel& panel, const QRectF& plot, const QString& caption,
    const QColor& color, const QColor& track) const
{
    const FuelPalette palette{m_dark};
    // In the design's measures: the painter is scaled already.
    painter.setFont(gaugeFont(this, 9, QFont::Medium, false));
    painter.setPen(palette.secondaryText());
    painter.drawText(QRectF(plot.left(), plot.top() - kCaptionHeight, plot.width(), kCaptionHeight - 3),
        Qt::AlignLeft | Qt::AlignBottom, caption);
    painter.setPen(Qt::NoPen);
    painter.setBrush(track);
    painter.drawRoundedRect(plot, 4, 4);
    if (panel.empty()) {
        painter.setPen(palette.secondaryText());
        painter.drawText(plot, Qt::AlignCenter, panel.emptyText());
        return;
    }
    painter.save();
    painter.setClipRect(plot);
    for (const auto& run : panel.runs) {
        QPainterPath line;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const QPointF at = position(panel, plot, run[i].first, run[i].second);
            if (i == 0)
                line.moveTo(at);
            else
                line.lineTo(at);
        }
        QPainterPath area = line;
        area.lineTo(position(panel, plot, run.back().first, 0));
        area.lineTo(position(panel, plot, run.front().first, 0));
        area.closeSubpath();
        QColor fill = color;
        fill.setAlphaF(0.18f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(area);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(line);
    }
    const auto& last = panel.runs.back().back();
    const QPointF end = position(panel, plot, last.first, last.second);
    if (panel.projection) {
        painter.setPen(QPen(color, 1.4, Qt::DashLine, Qt::FlatCap));
        painter.drawLine(end, position(panel, plot, panel.projection->first, panel.projection->second));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(end, 2.5, 2.5);
    painter.restore();
}

void HistoryChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale(), scale());
    const FuelPalette palette{m_dark};
    if (m_lead.kind == WindowKind::monthly)
        paintPanel(painter, m_fiveHour, fiveHourPlot(), leadCaption(), palette.weeklyColor(), palette.weeklyTrack());
    else
        paintPanel(
            painter, m_fiveHour, fiveHourPlot(), leadCaption(), palette.fiveHourColor(), palette.fiveHourTrack());
    paintPanel(painter, m_week, weekPlot(), QStringLiteral("7 days"), palette.weeklyColor(), palette.weeklyTrack());
    const std::vector<Reading> all = readings();
    if (m_chosen && *m_chosen < all.size()) {
        // The reading the keys reached: a ring in the focus colour.
        const Reading& reading = all[*m_chosen];
        const QPointF at = reading.week ? position(m_week, weekPlot(), reading.at, reading.remaining)
                                        : position(m_fiveHour, fiveHourPlot(), reading.at, reading.remaining);
        painter.setPen(QPen(palette.focusRing(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(at, 4.5, 4.5);
    }
    if (FocusRing::shown(this))
        FocusRing::draw(painter, QRectF(0, 0, kWidth + 2 * kRingRoom, kHeight + 2 * kRingRoom), palette.focusRing(), 6);
}

QString HistoryChart::valueAt(QPointF point) const
{
    for (const auto& [panel, plot] : {std::pair{&m_fiveHour, fiveHourPlot()}, std::pair{&m_week, weekPlot()}}) {
        if (!plot.contains(point) || panel->empty())
            continue;
        // The reading in force at that moment: the last one at or before it.
        const double share = std::clamp((point.x() - plot.left() - 3) / (plot.width() - 6), 0.0, 1.0);
        const Instant at = panel->from + (panel->to - panel->from) * share;
        // Runs and their readings are in time order, so the last match is the latest. Right of
        // now, in the part still to come, that is the final reading and not the projection; left
        // of the first reading there is no match and the text is empty.
        const std::pair<Instant, double>* found = nullptr;
        for (const auto& run : panel->runs)
            for (const auto& reading : run)
                if (reading.first <= at)
                    found = &reading;
        if (!found)
            return {};
        return QString::fromStdString(clockText(found->first, m_now, m_zone)) + QStringLiteral(" \u00B7 ")
            + percentLeft(found->second);
    }
    return {};
}

void HistoryChart::mouseMoveEvent(QMouseEvent* event)
{
    const QString text = valueAt(event->position() / scale());
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
}

std::vector<HistoryChart::Reading> HistoryChart::readings() const
{
    std::vector<Reading> all;
    for (const auto& [week, panel] : {std::pair{false, &m_fiveHour}, std::pair{true, &m_week}})
        for (const auto& run : panel->runs)
            for (const auto& [at, remaining] : run)
                all.push_back({week, at, remaining});
    return all;
}

std::optional<QString> HistoryChart::chosenReading() const
{
    const std::vector<Reading> all = readings();
    if (!m_chosen || *m_chosen >= all.size())
        return std::nullopt;
    const Reading& reading = all[*m_chosen];
    const QString chart = reading.week ? QStringLiteral("7 days") : leadCaption();
    return chart + QStringLiteral(", ") + spokenResetText(reading.at, m_now) + QStringLiteral(", ")
        + percentSaid(reading.remaining) + QLatin1Char('.');
}

void HistoryChart::keyPressEvent(QKeyEvent* event)
{
    const std::size_t count = readings().size();
    if (count == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    std::size_t chosen = m_chosen.value_or(count); // none yet: Right takes the first, Left the last
    switch (event->key()) {
    case Qt::Key_Right: chosen = chosen >= count - 1 ? (m_chosen ? count - 1 : 0) : chosen + 1; break;
    case Qt::Key_Left: chosen = chosen == 0 || chosen >= count ? (m_chosen ? 0 : count - 1) : chosen - 1; break;
    case Qt::Key_Home: chosen = 0; break;
    case Qt::Key_End: chosen = count - 1; break;
    default: QWidget::keyPressEvent(event); return;
    }
    m_chosen = chosen;
    update();
    // Heard at once: the reading is the chart's description while it is chosen.
    setAccessibleDescription(*chosenReading());
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

void HistoryChart::focusOutEvent(QFocusEvent* event)
{
    if (m_chosen) {
        m_chosen.reset();
        describe();
        update();
    }
    QWidget::focusOutEvent(event);
}

void HistoryChart::describe()
{
    // Read aloud by readers that speak punctuation: commas, no colon or dash.
    const auto sentence = [](const Panel& panel, const QString& name) {
        if (panel.empty())
            return name + QStringLiteral(", ") + panel.emptyText().toLower() + QLatin1Char('.');
        const double first = panel.runs.front().front().second;
        const double last = panel.runs.back().back().second;
        QString text
            = name + QStringLiteral(", from ") + percentSaid(first) + QStringLiteral(" to ") + percentSaid(last);
        if (panel.projection)
            text += QStringLiteral(", heading for ") + percentSaid(panel.projection->second);
        return text + QLatin1Char('.');
    };
    setAccessibleName(
        (m_name.isEmpty() ? toQString(displayName(m_provider)) : m_name) + QStringLiteral(" usage history"));
    const QString lead = m_lead.kind == WindowKind::monthly ? QStringLiteral("This month")
        : m_lead.scope.empty()
        ? QString::fromStdString(windowSpoken(UsageWindow{m_lead.kind, {}, {}})) + QStringLiteral(" window")
        : QString::fromStdString(windowSpoken(UsageWindow{m_lead.kind, m_lead.scope, {}})) + QStringLiteral(" window");
    setAccessibleDescription(
        sentence(m_fiveHour, lead) + QLatin1Char(' ') + sentence(m_week, QStringLiteral("Last 7 days")));
}

QString HistoryChart::leadCaption() const
{
    QString caption = m_lead.kind == WindowKind::monthly ? QStringLiteral("This month")
        : m_lead.kind == WindowKind::daily               ? QStringLiteral("24 hours")
        : m_lead.kind == WindowKind::weekly              ? QStringLiteral("7 days")
                                                         : QStringLiteral("5 hours");
    return m_lead.scope.empty() ? caption : QString::fromStdString(m_lead.scope) + QStringLiteral(", ") + caption;
}

} // namespace meterly
