#include "ui/popover/PopoverView.h"

#include "ui/gauge/FuelPalette.h"
#include "ui/popover/ClaudeCard.h"
#include "ui/popover/EmptySection.h"
#include "ui/popover/GaugeSection.h"
#include "ui/popover/LinkButton.h"
#include "ui/popover/PopoverFooter.h"
#include "ui/popover/SourceLines.h"
#include "ui/popover/Symbols.h"
#include "ui/popover/UpdateLine.h"
#include "ui/store/QtFuelStore.h"
#include "ui/update/AppUpdater.h"

#include <QCoreApplication>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace meterly {

PopoverView::PopoverView(
    QtFuelStore& store, AppUpdater& updater, MarkImages& marks, std::function<Instant()> clock, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_updater(updater)
    , m_clock(std::move(clock))
    , m_dark(palette().color(QPalette::Window).lightness() < 128)
{
    setAutoFillBackground(false);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Everything above the footer, in a scroll area that scrolls only where
    // the screen is too small for it.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("scrollArea"));
    // The keyboard goes to what it holds, not to the area itself.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new QWidget;
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(margin(), margin(), margin(), 0);
    m_contentLayout->setSpacing(0);
    m_gauges = new GaugeSection(marks, m_content);
    m_gauges->setObjectName(QStringLiteral("gauges"));
    m_contentLayout->addWidget(m_gauges, 0, Qt::AlignHCenter);
    m_empty = new EmptySection(m_content);
    m_empty->setObjectName(QStringLiteral("emptySection"));
    m_contentLayout->addWidget(m_empty, 0, Qt::AlignHCenter);
    m_sourceLines = new SourceLines(m_content);
    m_sourceLines->setObjectName(QStringLiteral("sourceLines"));
    m_contentLayout->addWidget(m_sourceLines);
    m_card = new ClaudeCard(m_content);
    m_contentLayout->addWidget(m_card);
    m_updateLine = new UpdateLine(m_content);
    m_contentLayout->addWidget(m_updateLine);
    m_contentLayout->addStretch(1);
    m_scroll->setWidget(m_content);
    m_content->setAutoFillBackground(false);
    root->addWidget(m_scroll);

    m_footer = new PopoverFooter(this);
    m_footer->setObjectName(QStringLiteral("footer"));
    m_footer->setContentsMargins(margin(), 0, margin(), margin());
    root->addWidget(m_footer);

    // On the account the card names.
    auto account = [this] {
        const std::optional<Source> source = m_store.store().claudeSetupSource();
        return source ? source->account : Account{};
    };
    connect(m_card, &ClaudeCard::connectRequested, this, [this, account] { m_store.store().connectClaude(account()); });
    connect(m_card, &ClaudeCard::disconnectRequested, this,
        [this, account] { m_store.store().disconnectClaude(account()); });
    connect(m_footer, &PopoverFooter::refreshRequested, this, [this] { m_store.store().refresh(true, true); });
    connect(m_footer, &PopoverFooter::updateRequested, this, [this] { m_updater.checkForUpdates(); });
    connect(m_footer, &PopoverFooter::quitRequested, this, &PopoverView::quitRequested);
    connect(m_footer, &PopoverFooter::preferencesRequested, this, &PopoverView::preferencesRequested);

    connect(&m_store, &QtFuelStore::changed, this, &PopoverView::reevaluate);
    connect(&m_updater, &AppUpdater::changed, this, &PopoverView::reevaluate);

    m_refreshTimer.setInterval(kRefreshSeconds * 1000);
    m_refreshTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { m_store.store().refresh(false); });
    m_timelineTimer.setInterval(kTimelineSeconds * 1000);
    m_timelineTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_timelineTimer, &QTimer::timeout, this, &PopoverView::reevaluate);

    applyAppearance();
    reevaluate();
}

int PopoverView::widthFor(std::size_t liveCount)
{
    return liveCount == 0
        ? scaled(310)
        : static_cast<int>(std::min<std::size_t>(liveCount, 3)) * scaled(GaugeSection::kCellWidth) + 2 * margin();
}

int PopoverView::columnsFor(std::size_t liveCount) const
{
    // Three in a row where the screen's free width allows, else two, else one.
    for (std::size_t columns = std::min<std::size_t>(liveCount, 3); columns >= 2; --columns) {
        if (widthFor(columns) <= m_available.width())
            return static_cast<int>(columns);
    }
    return 1;
}

void PopoverView::setDark(bool dark)
{
    if (dark == m_dark && m_highContrast == FuelPalette::desktopHighContrast())
        return;
    m_dark = dark;
    m_highContrast = FuelPalette::desktopHighContrast();
    applyAppearance();
}

void PopoverView::applyAppearance()
{
    // Thin bars in the popover's own colours, without arrows: only a screen
    // too small for the popover shows them.
    QColor handle = FuelPalette{m_dark}.primaryText();
    handle.setAlphaF(0.3f);
    m_scroll->setStyleSheet(QStringLiteral("QScrollBar { background: transparent; margin: 2px; border: none; }"
                                           "QScrollBar:vertical { width: %1px; }"
                                           "QScrollBar:horizontal { height: %1px; }"
                                           "QScrollBar::handle { background: %2; border-radius: 3px; }"
                                           "QScrollBar::handle:vertical { min-height: 24px; }"
                                           "QScrollBar::handle:horizontal { min-width: 24px; }"
                                           "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                                           "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                                .arg(kScrollBarWidth)
                                .arg(handle.name(QColor::HexArgb)));
    m_gauges->setDark(m_dark);
    m_empty->setDark(m_dark);
    m_sourceLines->setDark(m_dark);
    m_card->setDark(m_dark);
    m_updateLine->setDark(m_dark);
    m_footer->setDark(m_dark);
    update();
}

void PopoverView::setReduceMotion(bool reduceMotion)
{
    m_gauges->setReduceMotion(reduceMotion);
}

void PopoverView::setAvailableSize(const QSize& available)
{
    if (available == m_available || available.isEmpty())
        return;
    m_available = available;
    reevaluate();
}

void PopoverView::setHistory(const HistoryDigests* history)
{
    m_gauges->setHistory(history);
    reevaluate();
}

void PopoverView::reevaluate()
{
    const Instant now = m_clock();
    const FuelStore& store = m_store.store();
    const std::vector<Source> live = store.liveSources(now);
    m_gauges->display(store, live, now, columnsFor(live.size()));
    m_gauges->setVisible(!live.empty());
    m_empty->setVisible(live.empty());
    if (live.empty())
        m_empty->display(store);
    m_sourceLines->display(store, live, now);

    const auto status = store.claudeSetup();
    const bool cardShown = status.has_value() && store.claudeNeedsSetup(now);
    m_card->setVisible(cardShown);
    if (cardShown) {
        // The account it acts on is named where Claude has several.
        const std::optional<Source> source = store.claudeSetupSource();
        const bool several = std::count_if(store.sources().begin(), store.sources().end(), [](const Source& each) {
            return each.provider == Provider::claude;
        }) > 1;
        std::string name = several && source ? accountName(source->account) : "";
        if (several && name.empty())
            name = "default";
        m_card->display(*status, store.claudeSetupMessage(), store.refreshing(), QString::fromStdString(name));
    }

    m_updateLine->display(m_updater);
    m_footer->display(store.refreshing(), m_updater);
    fitSize();
    orderFocus();
    if (isVisible())
        holdFirstFocus();
}

std::vector<QWidget*> PopoverView::focusOrder() const
{
    std::vector<QWidget*> order;
    if (m_gauges->isVisibleTo(this))
        order = m_gauges->focusOrder();
    else if (m_empty->isVisibleTo(this))
        order.push_back(m_empty->headline());
    for (QWidget* control : {static_cast<QWidget*>(m_card->connectButton()),
             static_cast<QWidget*>(m_card->disconnectButton()), static_cast<QWidget*>(m_card->claudeCodeLink()),
             static_cast<QWidget*>(m_footer->refreshButton()), static_cast<QWidget*>(m_footer->preferencesButton()),
             static_cast<QWidget*>(m_footer->updateButton()), static_cast<QWidget*>(m_footer->quitButton())}) {
        if (control->isVisibleTo(this) && control->focusPolicy() != Qt::NoFocus)
            order.push_back(control);
    }
    return order;
}

void PopoverView::orderFocus()
{
    // Tab and Shift+Tab walk the controls in reading order, whenever they
    // were made.
    const std::vector<QWidget*> order = focusOrder();
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

void PopoverView::focusFirst()
{
    // No ring until the keyboard moves the focus (Qt keeps the mark from the
    // last showing).
    window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
    m_holdFirstFocus = true;
    holdFirstFocus();
}

void PopoverView::holdFirstFocus()
{
    // Until the keyboard moves it, the focus stays on the first control that
    // can take it: the first gauge also when the first reading lands after
    // the opening (meanwhile Refresh is disabled while it refreshes).
    if (!m_holdFirstFocus || window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        m_holdFirstFocus = false;
        return;
    }
    for (QWidget* control : focusOrder()) {
        if (!control->isEnabled())
            continue;
        if (!control->hasFocus())
            control->setFocus(Qt::OtherFocusReason);
        return;
    }
}

void PopoverView::fitSize()
{
    const std::size_t shown = m_gauges->sources().size();
    const int natural = shown == 0 ? widthFor(0) : widthFor(static_cast<std::size_t>(m_gauges->columns()));
    // Nested layouts (a gauge's cell, a caption shown or hidden) settle first:
    // their requests are queued, and the sizes below must not be stale.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const auto contentHeight = [this](int width) {
        m_contentLayout->activate();
        return m_contentLayout->hasHeightForWidth() ? m_contentLayout->totalHeightForWidth(width)
                                                    : m_contentLayout->totalSizeHint().height();
    };
    const int footerHeight = m_footer->sizeHint().height();
    const int width = std::min(natural, m_available.width());

    // Where it all fits, the content has its margins and the scroll area is
    // exactly as large as it. Where it does not, the vertical scroll bar
    // takes the right margin's room, and the footer stays below.
    const int edge = margin();
    m_contentLayout->setContentsMargins(edge, edge, edge, 0);
    int innerWidth = natural;
    int innerHeight = contentHeight(innerWidth);
    const bool scrolls = innerHeight + footerHeight > m_available.height();
    const int bar = kScrollBarWidth;
    if (scrolls) {
        const int right = std::max(0, edge - bar);
        m_contentLayout->setContentsMargins(edge, edge, right, 0);
        innerWidth = natural - (edge - right);
        innerHeight = contentHeight(innerWidth);
    }
    const bool sideways = innerWidth > width - (scrolls ? bar : 0);
    m_content->setMinimumSize(innerWidth, innerHeight);
    const int height
        = std::min(innerHeight + footerHeight + (sideways ? bar : 0), std::max(footerHeight, m_available.height()));
    m_scroll->setFixedHeight(height - footerHeight);
    setFixedSize(width, height);
}

void PopoverView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), FuelPalette{m_dark}.background());
}

void PopoverView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Forced at once, then every minute while shown; the store never runs
    // two refreshes at once.
    m_store.store().refresh(true);
    m_refreshTimer.start();
    m_timelineTimer.start();
    reevaluate();
    // The first gauge has the focus as the popover opens, so that a reader
    // starts with the first provider's figures.
    focusFirst();
}

void PopoverView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_refreshTimer.stop();
    m_timelineTimer.stop();
    m_holdFirstFocus = false;
}

} // namespace meterly
