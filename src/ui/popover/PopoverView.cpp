#include "ui/popover/PopoverView.h"

#include "ui/app/QtFuelStore.h"
#include "ui/gauge/GaugeFonts.h"
#include "ui/gauge/GaugeView.h"
#include "ui/gauge/MarkImages.h"
#include "ui/popover/Symbols.h"
#include "ui/update/AppUpdater.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace meterly {
namespace {

QString qs(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The system font at `size` points (one point per logical pixel, as every
// measure of the popover).
QFont systemFont(const QWidget* widget, double size, int weight = QFont::Normal, double tracking = 0)
{
    return gaugeFont(widget, size, weight, false, tracking);
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// A label wraps only between words: a long path ("~/.claude/settings.json.
// meterly-backup-…") may also break after its slashes, dots and dashes.
QString breakable(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text[i];
        const bool separator
            = text[i] == QLatin1Char('/') || text[i] == QLatin1Char('.') || text[i] == QLatin1Char('-');
        if (separator && i + 1 < text.size() && !text[i + 1].isSpace())
            out += QChar(0x200B);
    }
    return out;
}

QLabel* makeLabel(QWidget* parent, const QFont& font, bool wrap)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A plain filled shape: the card's rounded rectangle, the divider line and the
// footer's dot (a rounded square as round as it is small).
class FilledShape : public QWidget {
public:
    FilledShape(QWidget* parent, double cornerRadius)
        : QWidget(parent)
        , m_cornerRadius(cornerRadius)
    {
    }
    static void setFill(QWidget* shape, const QColor& fill)
    {
        auto* self = static_cast<FilledShape*>(shape);
        self->m_fill = fill;
        self->update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), m_cornerRadius, m_cornerRadius);
    }

private:
    double m_cornerRadius;
    QColor m_fill;
};

struct CardContent {
    Symbol symbol;
    const char* title;
    enum class Control { link, connect, none, disconnect } control;
    const char* description;
};

CardContent cardContent(ClaudeStatusLineSetup::Status status)
{
    using Status = ClaudeStatusLineSetup::Status;
    using Control = CardContent::Control;
    switch (status) {
    case Status::claudeCodeMissing:
        return {Symbol::link, "Claude needs Claude Code", Control::link,
            "Claude reports Pro/Max quota only through Claude Code. The Claude desktop app alone can't provide it."};
    case Status::notConnected:
        return {Symbol::link, "Show Claude fuel", Control::connect,
            "Meterly adds itself to Claude Code's status line to read quota. Your settings are backed up first."};
    case Status::otherStatusLine:
        return {Symbol::link, "Show Claude fuel", Control::connect,
            "Your current Claude Code status line keeps showing; Meterly reads quota alongside it. Settings are "
            "backed up first."};
    case Status::unreadableSettings:
        return {Symbol::link, "Claude Code settings unreadable", Control::none,
            "~/.claude/settings.json is not valid JSON, so Meterly won't change it. Fix the file, then refresh."};
    case Status::connected:
        return {Symbol::checkmarkCircle, "Claude connected \u00B7 waiting for quota", Control::disconnect,
            "Quota appears after your next message in Claude Code and stays current while Claude Code is open."};
    }
    return {Symbol::link, "", Control::none, ""};
}

const QColor kClaudeColor(217, 119, 87);
const char* const kClaudeCodeSetupPage = "https://docs.anthropic.com/en/docs/claude-code/setup";

} // namespace

PopoverView::PopoverView(
    QtFuelStore& store, AppUpdater& updater, MarkImages& marks, std::function<Instant()> clock, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_updater(updater)
    , m_marks(marks)
    , m_clock(std::move(clock))
{
    m_palette.dark = palette().color(QPalette::Window).lightness() < 128;
    setAutoFillBackground(false);
    buildFixedParts();

    connect(&m_store, &QtFuelStore::changed, this, [this](int property) {
        // The probe's bookkeeping is not shown.
        const auto changed = static_cast<FuelStore::Property>(property);
        if (changed != FuelStore::Property::claudeProbeAt && changed != FuelStore::Property::claudeProbeOutcome)
            reevaluate();
    });
    connect(&m_updater, &AppUpdater::changed, this, &PopoverView::reevaluate);

    m_refreshTimer.setInterval(kRefreshSeconds * 1000);
    m_refreshTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { m_store.store().refresh(false); });
    m_timelineTimer.setInterval(kTimelineSeconds * 1000);
    m_timelineTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_timelineTimer, &QTimer::timeout, this, &PopoverView::reevaluate);

    reevaluate();
}

int PopoverView::widthFor(std::size_t liveCount)
{
    return liveCount == 0 ? 310 : static_cast<int>(std::min<std::size_t>(liveCount, 2)) * 270 + 40;
}

void PopoverView::buildFixedParts()
{
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(20, 20, 20, 20);
    m_root->setSpacing(0);

    // Gauges.
    m_gaugeSection = new QWidget(this);
    m_grid = new QGridLayout(m_gaugeSection);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    m_root->addWidget(m_gaugeSection, 0, Qt::AlignHCenter);

    // No gauge: why.
    m_emptySection = new QWidget(this);
    m_emptySection->setFixedSize(270, 270);
    auto* empty = new QVBoxLayout(m_emptySection);
    empty->setContentsMargins(0, 0, 0, 0);
    empty->setSpacing(14);
    empty->addStretch(1);
    m_emptySymbol = new SymbolLabel(Symbol::gaugeNeedle, 32, m_palette.secondaryText(), m_emptySection);
    empty->addWidget(m_emptySymbol, 0, Qt::AlignHCenter);
    m_headline = makeLabel(m_emptySection, systemFont(this, 13, QFont::DemiBold), false);
    m_headline->setAlignment(Qt::AlignHCenter);
    empty->addWidget(m_headline, 0, Qt::AlignHCenter);
    m_freePlanNote = makeLabel(m_emptySection, systemFont(this, 10), true);
    m_freePlanNote->setAlignment(Qt::AlignHCenter);
    m_freePlanNote->setText(
        QStringLiteral("Free plans are hidden. Connect an eligible account with reported quota to show a gauge."));
    empty->addWidget(m_freePlanNote);
    m_providerLinesBox = new QWidget(m_emptySection);
    auto* lines = new QVBoxLayout(m_providerLinesBox);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    empty->addWidget(m_providerLinesBox);
    empty->addStretch(1);
    m_root->addWidget(m_emptySection, 0, Qt::AlignHCenter);

    // The Claude Code card, 10 above.
    m_cardWrapper = new QWidget(this);
    auto* wrapper = new QVBoxLayout(m_cardWrapper);
    wrapper->setContentsMargins(0, 10, 0, 0);
    wrapper->setSpacing(0);
    auto* frame = new FilledShape(m_cardWrapper, 8);
    m_cardFrame = frame;
    wrapper->addWidget(frame);
    auto* card = new QVBoxLayout(frame);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(6);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    m_cardSymbol = new SymbolLabel(Symbol::link, 11, kClaudeColor, frame);
    title->addWidget(m_cardSymbol, 0, Qt::AlignVCenter);
    // The title takes the room the control leaves and wraps in it, so that the
    // card never needs more width than it has.
    m_cardTitle = makeLabel(frame, systemFont(this, 11, QFont::DemiBold), true);
    m_cardTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    title->addWidget(m_cardTitle, 1, Qt::AlignVCenter);
    m_connectButton = new QPushButton(QStringLiteral("Connect Claude"), frame);
    m_connectButton->setFont(systemFont(this, 11));
    m_connectButton->setToolTip(
        QStringLiteral("Add Meterly to Claude Code's status line. Settings are backed up first."));
    m_connectButton->setCursor(Qt::PointingHandCursor);
    connect(m_connectButton, &QPushButton::clicked, this, [this] { m_store.store().connectClaude(); });
    title->addWidget(m_connectButton, 0, Qt::AlignVCenter);
    m_disconnectButton = new QPushButton(QStringLiteral("Disconnect"), frame);
    m_disconnectButton->setFont(systemFont(this, 11));
    m_disconnectButton->setToolTip(QStringLiteral("Restore your previous Claude Code status line"));
    connect(m_disconnectButton, &QPushButton::clicked, this, [this] { m_store.store().disconnectClaude(); });
    title->addWidget(m_disconnectButton, 0, Qt::AlignVCenter);
    m_claudeCodeLink = new QLabel(frame);
    m_claudeCodeLink->setFont(systemFont(this, 11));
    m_claudeCodeLink->setTextFormat(Qt::RichText);
    m_claudeCodeLink->setOpenExternalLinks(true);
    m_claudeCodeLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    title->addWidget(m_claudeCodeLink, 0, Qt::AlignVCenter);
    card->addLayout(title);
    m_cardDescription = makeLabel(frame, systemFont(this, 10), true);
    card->addWidget(m_cardDescription);
    m_cardMessage = makeLabel(frame, systemFont(this, 10, QFont::Medium), true);
    card->addWidget(m_cardMessage);
    m_root->addWidget(m_cardWrapper);

    // Update problems, 8 above.
    m_updateWrapper = new QWidget(this);
    auto* update = new QVBoxLayout(m_updateWrapper);
    update->setContentsMargins(0, 8, 0, 0);
    m_updateLine = makeLabel(m_updateWrapper, systemFont(this, 10), true);
    update->addWidget(m_updateLine);
    m_root->addWidget(m_updateWrapper);

    // Divider, 14 above; footer, 12 above.
    m_root->addSpacing(14);
    m_divider = new FilledShape(this, 0);
    m_divider->setFixedHeight(1);
    m_root->addWidget(m_divider);
    m_root->addSpacing(12);
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    m_dot = new FilledShape(this, 2.5);
    m_dot->setFixedSize(5, 5);
    footer->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_name = makeLabel(this, systemFont(this, 9, QFont::Bold, 0.75), false);
    m_name->setText(QStringLiteral("METERLY"));
    footer->addWidget(m_name, 0, Qt::AlignVCenter);
    m_refreshButton = new SymbolButton(Symbol::arrowClockwise, this);
    m_refreshButton->setToolTip(QStringLiteral("Refresh usage and installed providers"));
    m_refreshButton->setAccessibleName(QStringLiteral("Refresh"));
    connect(m_refreshButton, &QAbstractButton::clicked, this, [this] { m_store.store().refresh(true); });
    footer->addWidget(m_refreshButton, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    m_updateButton = new SymbolButton(Symbol::arrowDownApp, this);
    connect(m_updateButton, &QAbstractButton::clicked, this, [this] { m_updater.checkForUpdates(); });
    footer->addWidget(m_updateButton, 0, Qt::AlignVCenter);
    m_quitButton = new SymbolButton(Symbol::power, this);
    m_quitButton->setToolTip(QStringLiteral("Quit Meterly"));
    m_quitButton->setAccessibleName(QStringLiteral("Quit Meterly"));
    connect(m_quitButton, &QAbstractButton::clicked, this, &PopoverView::quitRequested);
    footer->addWidget(m_quitButton, 0, Qt::AlignVCenter);
    m_root->addLayout(footer);

    applyColors();
}

void PopoverView::setDark(bool dark)
{
    if (dark == m_palette.dark)
        return;
    m_palette.dark = dark;
    for (auto& [provider, gauge] : m_gauges)
        gauge->setDark(dark);
    applyColors();
    update();
}

void PopoverView::setReduceMotion(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    for (auto& [provider, gauge] : m_gauges)
        gauge->setReduceMotion(reduceMotion);
}

void PopoverView::applyColors()
{
    const QColor primary = m_palette.primaryText();
    const QColor secondary = m_palette.secondaryText();
    setTextColor(this, primary);
    for (QLabel* label : {m_freePlanNote, m_cardDescription, m_updateLine})
        setTextColor(label, secondary);
    for (auto& [provider, caption] : m_captions)
        setTextColor(caption, secondary);
    for (QLabel* line : providerLines())
        setTextColor(line, secondary);
    for (QLabel* label : {m_headline, m_cardTitle, m_cardMessage, m_name})
        setTextColor(label, primary);
    m_emptySymbol->setColor(secondary);
    QColor cardFill = primary;
    cardFill.setAlphaF(0.06f);
    FilledShape::setFill(m_cardFrame, cardFill);
    QColor line = primary;
    line.setAlphaF(0.15f);
    FilledShape::setFill(m_divider, line);
    FilledShape::setFill(m_dot, m_palette.fiveHourColor());
    for (SymbolButton* button : {m_refreshButton, m_updateButton, m_quitButton})
        button->setColor(primary);

    // The connect button is the prominent one: filled with the accent colour.
    const QColor accent = m_palette.fiveHourColor();
    const QColor onAccent = m_palette.dark ? QColor(20, 20, 22) : QColor(255, 255, 255);
    m_connectButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                       "border-radius: 5px; padding: 2px 9px; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:disabled { background: %4; color: %5; }")
            .arg(accent.name(), onAccent.name(), accent.darker(115).name(),
                QColor(accent.red(), accent.green(), accent.blue(), 90).name(QColor::HexArgb),
                QColor(onAccent.red(), onAccent.green(), onAccent.blue(), 160).name(QColor::HexArgb)));
    QColor border = primary;
    border.setAlphaF(0.25f);
    QColor disabledText = primary;
    disabledText.setAlphaF(0.4f);
    m_disconnectButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                                                     "border-radius: 5px; padding: 1px 8px; }"
                                                     "QPushButton:disabled { color: %4; }")
                                          .arg(m_palette.background().name(), primary.name(),
                                              border.name(QColor::HexArgb), disabledText.name(QColor::HexArgb)));
    m_claudeCodeLink->setText(
        QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none\">Get Claude Code</a>")
            .arg(QString::fromLatin1(kClaudeCodeSetupPage), accent.name()));
}

std::vector<GaugeView*> PopoverView::gauges() const
{
    std::vector<GaugeView*> out;
    for (Provider provider : m_gaugeProviders)
        out.push_back(m_gauges.at(provider));
    return out;
}

std::vector<QLabel*> PopoverView::providerLines() const
{
    std::vector<QLabel*> out;
    for (QLabel* label : m_providerLinesBox->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        out.push_back(label);
    return out;
}

void PopoverView::reevaluate()
{
    const Instant now = m_clock();
    const FuelStore& store = m_store.store();
    const std::vector<Provider> live = store.liveProviders(now);
    if (live != m_gaugeProviders)
        rebuildGauges(live);
    m_gaugeSection->setVisible(!live.empty());
    m_emptySection->setVisible(live.empty());
    if (live.empty())
        updateEmptySection();
    else
        updateGauges(now);
    updateCard(now);

    const auto& error = m_updater.configurationError();
    m_updateWrapper->setVisible(error.has_value() && !m_updater.managedElsewhere());
    if (error)
        m_updateLine->setText(breakable(QStringLiteral("Updates unavailable: ") + *error));
    updateFooter();
    fitSize();
}

void PopoverView::rebuildGauges(const std::vector<Provider>& live)
{
    for (auto& [provider, gauge] : m_gauges) {
        gauge->parentWidget()->hide();
        gauge->parentWidget()->deleteLater();
    }
    m_gauges.clear();
    m_captions.clear();
    while (QLayoutItem* item = m_grid->takeAt(0))
        delete item;
    m_gaugeProviders = live;
    const int columns = static_cast<int>(std::min<std::size_t>(live.size(), 2));
    const Instant now = m_clock();
    for (std::size_t i = 0; i < live.size(); ++i) {
        const Provider provider = live[i];
        auto* cell = new QWidget(m_gaugeSection);
        cell->setFixedWidth(270);
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto* gauge = new GaugeView(provider, m_store.store().displayState(provider, now), false, m_marks, cell);
        gauge->setDark(m_palette.dark);
        gauge->setReduceMotion(m_reduceMotion);
        stack->addWidget(gauge, 0, Qt::AlignHCenter);
        auto* caption = makeLabel(cell, systemFont(this, 9, QFont::Medium), false);
        caption->setContentsMargins(12, 0, 12, 0);
        caption->setFixedWidth(246 + 24);
        caption->setAlignment(Qt::AlignHCenter);
        setTextColor(caption, m_palette.secondaryText());
        stack->addWidget(caption, 0, Qt::AlignHCenter);
        m_gauges[provider] = gauge;
        m_captions[provider] = caption;
        m_grid->addWidget(cell, static_cast<int>(i) / columns, static_cast<int>(i) % columns, Qt::AlignTop);
        // Added to a section already on screen, a cell would only be shown
        // by a queued call, after the size is taken: a gauge that arrives
        // while the popover is open.
        cell->show();
    }
}

void PopoverView::updateGauges(Instant now)
{
    for (Provider provider : m_gaugeProviders) {
        UsageState state = m_store.store().displayState(provider, now);
        QLabel* caption = m_captions.at(provider);
        const bool showCaption = provider != Provider::chatGPT && state.snapshot() == nullptr;
        caption->setVisible(showCaption);
        if (showCaption) {
            const QString summary = QString::fromStdString(state.summary());
            caption->setText(QFontMetrics(caption->font()).elidedText(summary, Qt::ElideMiddle, 246));
            caption->setToolTip(summary);
        }
        m_gauges.at(provider)->setState(std::move(state));
    }
}

void PopoverView::updateEmptySection()
{
    const FuelStore& store = m_store.store();
    m_headline->setText(
        store.refreshing() ? QStringLiteral("Checking usage\u2026") : QStringLiteral("No fuel gauges available"));
    auto* layout = static_cast<QVBoxLayout*>(m_providerLinesBox->layout());
    const std::vector<QLabel*> existing = providerLines();
    const std::vector<Provider>& installed = store.installedProviders();
    for (std::size_t i = installed.size(); i < existing.size(); ++i)
        delete existing[i];
    for (std::size_t i = 0; i < installed.size(); ++i) {
        QLabel* line = i < existing.size() ? existing[i] : nullptr;
        if (!line) {
            line = makeLabel(m_providerLinesBox, systemFont(this, 10), false);
            line->setAlignment(Qt::AlignHCenter);
            setTextColor(line, m_palette.secondaryText());
            layout->addWidget(line);
        }
        const auto found = store.states().find(installed[i]);
        const QString summary = found == store.states().end() ? QStringLiteral("Checking connection\u2026")
                                                              : QString::fromStdString(found->second.summary());
        line->setText(qs(displayName(installed[i])) + QStringLiteral(": ") + summary);
    }
    // Without lines the box would still add its gap and lift the centred stack.
    m_providerLinesBox->setVisible(!installed.empty());
}

void PopoverView::updateCard(Instant now)
{
    const FuelStore& store = m_store.store();
    const auto status = store.claudeSetup();
    const bool shown = status.has_value() && store.claudeNeedsSetup(now);
    m_cardWrapper->setVisible(shown);
    if (!shown)
        return;
    const CardContent content = cardContent(*status);
    m_cardSymbol->setSymbol(content.symbol);
    m_cardTitle->setText(QString::fromUtf8(content.title));
    m_cardDescription->setText(QString::fromUtf8(content.description));
    using Control = CardContent::Control;
    m_connectButton->setVisible(content.control == Control::connect);
    m_disconnectButton->setVisible(content.control == Control::disconnect);
    m_claudeCodeLink->setVisible(content.control == Control::link);
    m_connectButton->setEnabled(!store.refreshing());
    m_disconnectButton->setEnabled(!store.refreshing());
    const auto& message = store.claudeSetupMessage();
    m_cardMessage->setVisible(message.has_value());
    if (message)
        m_cardMessage->setText(breakable(QString::fromStdString(*message)));
}

void PopoverView::updateFooter()
{
    m_refreshButton->setEnabled(!m_store.store().refreshing());
    const auto& version = m_updater.availableVersion();
    m_updateButton->setSymbol(version ? Symbol::arrowDownAppFilled : Symbol::arrowDownApp);
    const QString updateText
        = version ? QStringLiteral("Install Meterly ") + *version : QStringLiteral("Check for app updates");
    m_updateButton->setToolTip(updateText);
    m_updateButton->setAccessibleName(updateText);
    m_updateButton->setEnabled(m_updater.canCheckForUpdates());
    m_updateButton->setVisible(!m_updater.managedElsewhere());
}

void PopoverView::fitSize()
{
    const int width = widthFor(m_gaugeProviders.size());
    // Nested layouts (a gauge's cell, a caption shown or hidden) settle first:
    // their requests are queued, and the sizes below must not be stale.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_root->activate();
    const int height
        = m_root->hasHeightForWidth() ? m_root->totalHeightForWidth(width) : m_root->totalSizeHint().height();
    setFixedSize(width, height);
}

void PopoverView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), m_palette.background());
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
}

void PopoverView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_refreshTimer.stop();
    m_timelineTimer.stop();
}

} // namespace meterly
