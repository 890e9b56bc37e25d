#pragma once

#include "core/claude/ClaudeStatusLineSetup.h"
#include "core/model/Provider.h"
#include "core/time/Instant.h"
#include "ui/gauge/FuelPalette.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <vector>

class QGridLayout;
class QVBoxLayout;

namespace meterly {

class AppUpdater;
class GaugeView;
class MarkImages;
class QtFuelStore;
class SymbolButton;
class SymbolLabel;

// The popover's content: the live gauges (or why there are none), the Claude
// Code card, update problems and the footer. Holds no data of its own: every
// evaluation reads the store and the updater. While shown it refreshes the
// store at once and then every 60 seconds, and re-evaluates the gauges every 30.
class PopoverView : public QWidget {
    Q_OBJECT
public:
    PopoverView(QtFuelStore& store, AppUpdater& updater, MarkImages& marks, std::function<Instant()> clock,
        QWidget* parent = nullptr);

    void setDark(bool dark);
    void setReduceMotion(bool reduceMotion);
    bool dark() const { return m_palette.dark; }

    // Reads the store and the updater again and lays the content out.
    void reevaluate();

    static int widthFor(std::size_t liveCount);
    static constexpr int kRefreshSeconds = 60;
    static constexpr int kTimelineSeconds = 30;

    // What tests and the accessibility check look at.
    std::vector<GaugeView*> gauges() const;
    QWidget* emptySection() const { return m_emptySection; }
    QLabel* headline() const { return m_headline; }
    std::vector<QLabel*> providerLines() const;
    QWidget* card() const { return m_cardFrame; }
    QLabel* cardTitle() const { return m_cardTitle; }
    SymbolLabel* cardSymbol() const { return m_cardSymbol; }
    QPushButton* connectButton() const { return m_connectButton; }
    QPushButton* disconnectButton() const { return m_disconnectButton; }
    QLabel* claudeCodeLink() const { return m_claudeCodeLink; }
    QLabel* cardDescription() const { return m_cardDescription; }
    QLabel* cardMessage() const { return m_cardMessage; }
    QLabel* updateLine() const { return m_updateLine; }
    SymbolButton* refreshButton() const { return m_refreshButton; }
    SymbolButton* updateButton() const { return m_updateButton; }
    SymbolButton* quitButton() const { return m_quitButton; }
    bool refreshLoopRunning() const { return m_refreshTimer.isActive(); }

signals:
    void quitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildFixedParts();
    void rebuildGauges(const std::vector<Provider>& live);
    void updateGauges(Instant now);
    void updateEmptySection();
    void updateCard(Instant now);
    void updateFooter();
    void applyColors();
    void fitSize();

    QtFuelStore& m_store;
    AppUpdater& m_updater;
    MarkImages& m_marks;
    std::function<Instant()> m_clock;
    FuelPalette m_palette;
    bool m_reduceMotion = false;

    QVBoxLayout* m_root = nullptr;
    QWidget* m_gaugeSection = nullptr;
    QGridLayout* m_grid = nullptr;
    std::vector<Provider> m_gaugeProviders;
    std::map<Provider, GaugeView*> m_gauges;
    std::map<Provider, QLabel*> m_captions;

    QWidget* m_emptySection = nullptr;
    SymbolLabel* m_emptySymbol = nullptr;
    QLabel* m_headline = nullptr;
    QLabel* m_freePlanNote = nullptr;
    QWidget* m_providerLinesBox = nullptr;

    QWidget* m_cardWrapper = nullptr;
    QWidget* m_cardFrame = nullptr;
    SymbolLabel* m_cardSymbol = nullptr;
    QLabel* m_cardTitle = nullptr;
    QPushButton* m_connectButton = nullptr;
    QPushButton* m_disconnectButton = nullptr;
    QLabel* m_claudeCodeLink = nullptr;
    QLabel* m_cardDescription = nullptr;
    QLabel* m_cardMessage = nullptr;

    QWidget* m_updateWrapper = nullptr;
    QLabel* m_updateLine = nullptr;
    QWidget* m_divider = nullptr;

    QWidget* m_dot = nullptr;
    QLabel* m_name = nullptr;
    SymbolButton* m_refreshButton = nullptr;
    SymbolButton* m_updateButton = nullptr;
    SymbolButton* m_quitButton = nullptr;

    QTimer m_refreshTimer;
    QTimer m_timelineTimer;
};

} // namespace meterly
