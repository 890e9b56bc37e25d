#include "ui/popover/GaugeSection.h"

#include "core/store/FuelStore.h"
#include "ui/gauge/FuelPalette.h"
#include "ui/gauge/GaugeView.h"
#include "ui/popover/HistoryChart.h"
#include "ui/popover/PopoverStyle.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace meterly {

// The mark images are held by reference and handed to the gauges, so they must outlive this
// section.
GaugeSection::GaugeSection(MarkImages& marks, QWidget* parent)
    : QWidget(parent)
    , m_marks(marks)
    , m_grid(new QGridLayout(this))
{
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
}

void GaugeSection::display(const FuelStore& store, const std::vector<Source>& live, Instant now, int columns)
{
    columns = std::max(1, columns);
    if (live != m_sources || columns != m_columns || m_history != m_chartsRead) {
        m_sources = live;
        m_columns = columns;
        rebuild(store, now);
    }
    // The same sources, with who each account is as now known.
    m_sources = live;
    const TimeZone zone = TimeZone::current();
    for (const Source& source : m_sources) {
        UsageState state = store.displayState(source, now);
        // A provider with several accounts titles each gauge with its name.
        const QString name = QString::fromStdString(sourceName(source));
        const bool several = std::count_if(store.sources().begin(), store.sources().end(),
                                 [&source](const Source& other) { return other.provider == source.provider; })
            > 1;
        QLabel* title = m_titles.at(source);
        title->setVisible(several);
        title->setText(QFontMetrics(title->font()).elidedText(name, Qt::ElideMiddle, scaled(kGaugeCellInnerWidth)));
        m_gauges.at(source)->setName(name);
        m_gauges.at(source)->setDisplay(store.preferences().display);
        if (HistoryChart* chart = this->chart(source)) {
            const UsageSnapshot* snapshot = state.snapshot();
            chart->setVisible(snapshot != nullptr);
            if (snapshot) {
                // Until the record answers for a source, its charts are empty.
                static const HistoryDigest kNothingYet;
                const auto digest = m_history->find(source);
                chart->setName(name);
                chart->display(digest == m_history->end() ? kNothingYet : digest->second, *snapshot, now, zone);
            }
        }
        QLabel* caption = m_captions.at(source);
        const bool showCaption = info(source.provider).statesUnderGauge && state.snapshot() == nullptr;
        caption->setVisible(showCaption);
        if (showCaption) {
            const QString summary = QString::fromStdString(state.summary());
            caption->setText(
                QFontMetrics(caption->font()).elidedText(summary, Qt::ElideMiddle, scaled(kGaugeCellInnerWidth)));
            // Its tooltip (the whole summary) would be its description.
            caption->setAccessibleName(forTheEar(summary));
            caption->setAccessibleDescription(forTheEar(summary));
            caption->setToolTip(summary);
        }
        m_gauges.at(source)->setNow(now);
        m_gauges.at(source)->setState(std::move(state));
    }
}

void GaugeSection::rebuild(const FuelStore& store, Instant now)
{
    for (auto& [source, gauge] : m_gauges) {
        gauge->parentWidget()->hide();
        gauge->parentWidget()->deleteLater();
    }
    m_gauges.clear();
    m_captions.clear();
    m_titles.clear();
    m_charts.clear();
    m_chartsRead = m_history;
    while (QLayoutItem* item = m_grid->takeAt(0))
        delete item;
    const QColor captionColor = FuelPalette{m_dark}.secondaryText();
    for (std::size_t i = 0; i < m_sources.size(); ++i) {
        const Source& source = m_sources[i];
        const Provider provider = source.provider;
        auto* cell = new QWidget(this);
        cell->setFixedWidth(scaled(kCellWidth));
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto* title = makeLabel(cell, systemFont(this, 11, QFont::DemiBold), false);
        title->setFixedWidth(scaled(kCellWidth));
        title->setAlignment(Qt::AlignHCenter);
        setTextColor(title, FuelPalette{m_dark}.primaryText());
        // The gauge says its name itself: the title is not read twice.
        title->setAccessibleName(QString());
        title->hide(); // until display() finds the provider has several accounts
        stack->addWidget(title, 0, Qt::AlignHCenter);
        m_titles[source] = title;
        auto* gauge = new GaugeView(provider, store.displayState(source, now), false, m_marks, cell);
        gauge->setDark(m_dark);
        gauge->setReduceMotion(m_reduceMotion);
        stack->addWidget(gauge, 0, Qt::AlignHCenter);
        auto* caption = makeLabel(cell, systemFont(this, 9, QFont::Medium), false);
        caption->setContentsMargins(scaled(kGaugeCellInset), 0, scaled(kGaugeCellInset), 0);
        caption->setFixedWidth(scaled(kCellWidth));
        caption->setAlignment(Qt::AlignHCenter);
        setTextColor(caption, captionColor);
        caption->hide(); // until display() finds it has something to say
        stack->addWidget(caption, 0, Qt::AlignHCenter);
        if (m_history) {
            stack->addSpacing(scaled(8));
            auto* chart = new HistoryChart(provider, cell);
            chart->setDark(m_dark);
            stack->addWidget(chart, 0, Qt::AlignHCenter);
            m_charts[source] = chart;
        }
        m_gauges[source] = gauge;
        m_captions[source] = caption;
        const int index = static_cast<int>(i);
        m_grid->addWidget(cell, index / m_columns, index % m_columns, Qt::AlignTop);
        // Added to a section already on screen, a cell would only be shown
        // by a queued call, after the size is taken: a gauge that arrives
        // while the popover is open.
        cell->show();
    }
}

void GaugeSection::setDark(bool dark)
{
    m_dark = dark;
    for (auto& [source, gauge] : m_gauges)
        gauge->setDark(dark);
    for (auto& [source, caption] : m_captions)
        setTextColor(caption, FuelPalette{dark}.secondaryText());
    for (auto& [source, title] : m_titles)
        setTextColor(title, FuelPalette{dark}.primaryText());
    for (auto& [source, chart] : m_charts)
        chart->setDark(dark);
}

void GaugeSection::setHistory(const HistoryDigests* history)
{
    m_history = history;
}

HistoryChart* GaugeSection::chart(const Source& source) const
{
    const auto found = m_charts.find(source);
    return found == m_charts.end() ? nullptr : found->second;
}

void GaugeSection::setReduceMotion(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    for (auto& [source, gauge] : m_gauges)
        gauge->setReduceMotion(reduceMotion);
}

// Walks m_sources rather than the map, whose order is that of its keys and not that of the cells
// on screen.
std::vector<GaugeView*> GaugeSection::gauges() const
{
    std::vector<GaugeView*> out;
    for (const Source& source : m_sources)
        out.push_back(m_gauges.at(source));
    return out;
}

QLabel* GaugeSection::caption(const Source& source) const
{
    const auto found = m_captions.find(source);
    return found == m_captions.end() ? nullptr : found->second;
}

std::vector<QWidget*> GaugeSection::focusOrder() const
{
    std::vector<QWidget*> order;
    for (const Source& source : m_sources) {
        order.push_back(m_gauges.at(source));
        // A chart hidden for want of a snapshot is still listed.
        if (HistoryChart* chart = this->chart(source))
            order.push_back(chart);
    }
    return order;
}

} // namespace meterly
