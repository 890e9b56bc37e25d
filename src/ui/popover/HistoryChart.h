#pragma once

#include "core/history/HistoryWorker.h"
#include "core/history/UsageHistory.h"
#include "core/model/Pace.h"
#include "core/model/Provider.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"
#include "ui/gauge/GaugePainter.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <vector>

namespace meterly {

// A provider's record as two small charts under its gauge: the current
// five-hour window's fuel from its start to its reset, with the pace's
// projection dashed to the reset (or to empty), and the weekly window's fuel
// over the last seven days (a line that breaks where the week reset). A
// provider whose one window is monthly gets the month in place of the five
// hours and that window's last seven days. Where the record has nothing yet, a
// chart says so in one line.
class HistoryChart : public QWidget {
public:
    // One chart: fuel left (0...100) over [from, to], in unbroken runs.
    struct Panel {
        Instant from{};
        Instant to{};
        std::vector<std::vector<std::pair<Instant, double>>> runs;
        // Where the dashed projection from the last point ends.
        std::optional<std::pair<Instant, double>> projection;
        // The provider reports no such window at all (rather than no record of it yet).
        bool noWindow = false;
        // The record could not be read.
        bool unreadable = false;
        bool empty() const { return runs.empty(); }
        // What an empty chart says.
        QString emptyText() const;
    };

    // The charts' own area; the widget is kRingRoom larger on every side, for
    // the focus ring to go round them without touching a caption or a line.
    static constexpr int kWidth = kGaugeCellInnerWidth;
    static constexpr int kHeight = 76;
    static constexpr int kRingRoom = 4;

    explicit HistoryChart(Provider provider, QWidget* parent = nullptr);
    // Screen readers get a chart: call once before the first is made.
    static void installAccessibility();

    // Draws what the record gave of this source as of `now`; the projection
    // follows the digest's recent pace where it has one.
    void display(const HistoryDigest& digest, const UsageSnapshot& snapshot, Instant now, const TimeZone& zone);
    void setDark(bool dark);
    // The source's name its accessible name begins with ("ChatGPT work");
    // the provider's until given.
    void setName(QString name) { m_name = std::move(name); }

    const Panel& fiveHour() const { return m_fiveHour; }
    const Panel& week() const { return m_week; }
    // The plot areas, in the widget's coordinates.
    QRectF fiveHourPlot() const;
    QRectF weekPlot() const;
    // What a hover at `point` says ("14:05 · 62 % left"); empty off the lines.
    QString valueAt(QPointF point) const;
    // The reading the arrow keys reached, if any: its sentence ("7 days,
    // Monday at 14:00, 62 percent left") is what a reader hears.
    std::optional<QString> chosenReading() const;
    // Where a reading falls in a plot.
    static QPointF position(const Panel& panel, const QRectF& plot, Instant at, double remaining);

    // The window a panel charts: its kind and scope.
    struct Charted {
        WindowKind kind = WindowKind::fiveHour;
        std::string scope;
    };
    // The left panel's window: the provider's shortest kind, and of its scopes
    // the one the snapshot leads with (five hours; Copilot's month; Gemini's
    // Pro day). The right panel's: its week, or that same window where the
    // provider has no week.
    static Charted leadCharted(Provider provider, const UsageSnapshot& snapshot);
    static Charted weekCharted(Provider provider, const UsageSnapshot& snapshot);

    static Panel fiveHourPanel(const std::vector<HistoryRow>& rows, const UsageSnapshot& snapshot,
        const std::optional<Pace>& pace, Instant now, const Charted& charted);
    static Panel weekPanel(
        const std::vector<HistoryRow>& rows, const UsageSnapshot& snapshot, Instant now, const Charted& charted);

    QSize sizeHint() const override { return minimumSize(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // Left and Right (Home and End) step through the readings of both charts.
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void paintPanel(QPainter& painter, const Panel& panel, const QRectF& plot, const QString& caption,
        const QColor& color, const QColor& track) const;
    void describe();
    // "5 hours", "This month", "Pro, 24 hours": the left panel's caption.
    QString leadCaption() const;
    // Drawn in the design's measures, at the size the chart was made.
    double scale() const { return width() / double(kWidth + 2 * kRingRoom); }

    Provider m_provider;
    QString m_name;
    bool m_dark = false;
    Instant m_now{};
    TimeZone m_zone = TimeZone::utc();
    Panel m_fiveHour;
    Panel m_week;
    Charted m_lead;
    // The readings in the order the arrow keys take them, and the one reached.
    struct Reading {
        bool week;
        Instant at;
        double remaining;
    };
    std::vector<Reading> readings() const;
    std::optional<std::size_t> m_chosen;
};

} // namespace meterly
