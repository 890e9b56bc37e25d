#pragma once

#include "ui/gauge/GaugeFonts.h"

#include "core/history/HistoryWorker.h"
#include "core/model/Provider.h"
#include "core/time/Instant.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QScrollArea;
class QVBoxLayout;

namespace meterly {

class AppUpdater;
class ClaudeCard;
class EmptySection;
class GaugeSection;
class GaugeView;
class MarkImages;
class PopoverFooter;
class QtFuelStore;
class SourceLines;
class SymbolButton;
class SymbolLabel;
class UpdateLine;

// The popover's content: the live gauges (or why there are none), the Claude
// Code card, update problems and the footer. Holds no data of its own: every
// evaluation reads the store and the updater. While shown it refreshes the
// store at once and then every 60 seconds, and re-evaluates the gauges every 30.
//
// It takes the size its layout needs, up to the area it is given: on a screen
// too small for it, two gauges stack and the content above the footer scrolls,
// the footer staying in view.
class PopoverView : public QWidget {
    Q_OBJECT
public:
    PopoverView(QtFuelStore& store, AppUpdater& updater, MarkImages& marks, std::function<Instant()> clock,
        QWidget* parent = nullptr);

    void setDark(bool dark);
    void setReduceMotion(bool reduceMotion);
    bool dark() const { return m_dark; }
    // The most room the popover may take (the screen's available area).
    void setAvailableSize(const QSize& available);
    // What the usage history answered for the live sources, which the
    // charts under the gauges draw (kept by the caller, who calls reevaluate
    // when a new answer is in); none: no charts.
    void setHistory(const HistoryDigests* history);

    // Reads the store and the updater again and lays the content out.
    void reevaluate();

    static int widthFor(std::size_t liveCount);
    static constexpr int kRefreshSeconds = 60;
    static constexpr int kTimelineSeconds = 30;
    static constexpr int kMargin = 20;
    // The margin at the design's scale.
    static int margin() { return scaled(kMargin); }
    static constexpr int kScrollBarWidth = 10;

    // The parts tests look at carry object names (findChild): "gauges",
    // "emptySection", "headline", "claudeCard" and its "cardTitle", "cardSymbol",
    // "connectButton", "disconnectButton", "claudeCodeLink", "cardDescription",
    // "cardMessage"; "updateLine", "scrollArea", "footer" and its "refreshButton",
    // "updateButton", "quitButton".

    // The controls the keyboard reaches, in the order Tab walks them: each
    // gauge and its chart, the Claude card's controls, Refresh, the update
    // button and Quit.
    std::vector<QWidget*> focusOrder() const;
    // Gives the first of them the focus; its ring shows once the keyboard moves it.
    void focusFirst();

signals:
    void quitRequested();
    void preferencesRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int columnsFor(std::size_t liveCount) const;
    void applyAppearance();
    void fitSize();
    void orderFocus();
    void holdFirstFocus();

    QtFuelStore& m_store;
    AppUpdater& m_updater;
    std::function<Instant()> m_clock;
    bool m_dark = false;
    bool m_highContrast = false;
    QSize m_available{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    GaugeSection* m_gauges = nullptr;
    EmptySection* m_empty = nullptr;
    SourceLines* m_sourceLines = nullptr;
    ClaudeCard* m_card = nullptr;
    UpdateLine* m_updateLine = nullptr;
    PopoverFooter* m_footer = nullptr;

    bool m_holdFirstFocus = false;
    QTimer m_refreshTimer;
    QTimer m_timelineTimer;
};

} // namespace meterly
