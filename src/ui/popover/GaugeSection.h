#pragma once

#include "core/history/HistoryWorker.h"
#include "core/model/Source.h"
#include "core/time/Instant.h"
#include "ui/gauge/GaugePainter.h"

#include <QLabel>
#include <QWidget>

#include <map>
#include <vector>

class QGridLayout;

namespace meterly {

class FuelStore;
class GaugeView;
class HistoryChart;
class MarkImages;

// The live providers' gauges, one 270-wide cell each (a gauge, for Claude
// without figures a caption saying why, and with a usage history its charts),
// in one or two columns.
class GaugeSection : public QWidget {
    Q_OBJECT

public:
    GaugeSection(MarkImages& marks, QWidget* parent = nullptr);

    // Shows `live`'s gauges as `store` has them at `now`, `columns` side by
    // side; the cells are made again only when the providers or the columns change.
    void display(const FuelStore& store, const std::vector<Source>& live, Instant now, int columns);
    void setDark(bool dark);
    void setReduceMotion(bool reduceMotion);
    // The record the charts read; none: no charts.
    void setHistory(const HistoryDigests* history);

    const std::vector<Source>& sources() const { return m_sources; }
    int columns() const { return m_columns; }
    std::vector<GaugeView*> gauges() const;
    QLabel* caption(const Source& source) const;
    HistoryChart* chart(const Source& source) const;
    // Each gauge and then its chart, source by source: the order in which
    // the keyboard reaches them.
    std::vector<QWidget*> focusOrder() const;

    static constexpr int kCellWidth = kGaugeCellWidth;

private:
    void rebuild(const FuelStore& store, Instant now);

    MarkImages& m_marks;
    QGridLayout* m_grid;
    bool m_dark = false;
    bool m_reduceMotion = false;
    int m_columns = 0;
    std::vector<Source> m_sources;
    std::map<Source, GaugeView*> m_gauges;
    std::map<Source, QLabel*> m_captions;
    // Each gauge's title: shown where its provider has several accounts.
    std::map<Source, QLabel*> m_titles;
    std::map<Source, HistoryChart*> m_charts;
    const HistoryDigests* m_history = nullptr;
    const HistoryDigests* m_chartsRead = nullptr; // the record the cells' charts were made for
};

} // namespace meterly
