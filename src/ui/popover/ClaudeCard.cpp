#include "ui/popover/ClaudeCard.h"

#include "ui/popover/LinkButton.h"

#include "ui/gauge/FuelPalette.h"
#include "ui/popover/PopoverStyle.h"

#include "ui/popover/Symbols.h"
#include <algorithm>

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace meterly {
namespace {

// All that depends on the status alone. The texts are string literals, so the pointers stay valid
// however the struct is copied.
struct CardContent {
    Symbol symbol;
    const char* title;
    // A single value rather than a flag per widget, so two controls can never be asked for at
    // once.
    enum class Control { link, connect, none, disconnect } control;
    const char* description;
};

// The switch has no default, which lets a compiler warn when a new status has no case here.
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
        // No control is offered, because connecting would mean writing to the very file the text
        // promises to leave alone.
        return {Symbol::link, "Claude Code settings unreadable", Control::none,
            "~/.claude/settings.json is not valid JSON, so Meterly won't change it. Fix the file, then refresh."};
    case Status::connected:
        return {Symbol::checkmarkCircle, "Claude connected \u00B7 waiting for quota", Control::disconnect,
            "Quota appears after your next message in Claude Code and stays current while Claude Code is open."};
    }
    // Reached only by a value outside the cases above; it gives blank texts and no control.
    return {Symbol::link, "", Control::none, ""};
}

// The same colour as MarkImages::kClaudeMarkColor, written out a second time, so a change to one
// needs the other.
const QColor kClaudeColor(217, 119, 87);
const char* const kClaudeCodeSetupPage = "https://docs.anthropic.com/en/docs/claude-code/setup";

} // namespace

ClaudeCard::ClaudeCard(QWidget* parent)
    : QWidget(parent)
{
    auto* wrapper = new QVBoxLayout(this);
    wrapper->setContentsMargins(0, scaled(10), 0, 0);
    wrapper->setSpacing(0);
    m_frame = new FilledShape(this, 8);
    m_frame->setObjectName(QStringLiteral("claudeCard"));
    wrapper->addWidget(m_frame);
    auto* card = new QVBoxLayout(m_frame);
    card->setContentsMargins(scaled(10), scaled(10), scaled(10), scaled(10));
    card->setSpacing(scaled(6));
    auto* title = new QHBoxLayout;
    title->setSpacing(scaled(8));
    m_symbol = new SymbolLabel(Symbol::link, 11, kClaudeColor, m_frame);
    m_symbol->setObjectName(QStringLiteral("cardSymbol"));
    title->addWidget(m_symbol, 0, Qt::AlignVCenter);
    // The title takes the room the control leaves and wraps in it, so that the
    // card never needs more width than it has.
    m_title = makeLabel(m_frame, systemFont(this, 11, QFont::DemiBold), true);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    m_title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    title->addWidget(m_title, 1, Qt::AlignVCenter);
    m_connectButton = new QPushButton(QStringLiteral("Connect Claude"), m_frame);
    m_connectButton->setObjectName(QStringLiteral("connectButton"));
    m_connectButton->setFont(systemFont(this, 11));
    m_connectButton->setToolTip(
        QStringLiteral("Add Meterly to Claude Code's status line. Settings are backed up first."));
    m_connectButton->setCursor(Qt::PointingHandCursor);
    connect(m_connectButton, &QPushButton::clicked, this, &ClaudeCard::connectRequested);
    // Tab reaches the card's buttons, Return and Enter press them; a click
    // leaves no focus on them.
    m_connectButton->setFocusPolicy(Qt::TabFocus);
    m_connectButton->setAutoDefault(true);
    title->addWidget(m_connectButton, 0, Qt::AlignVCenter);
    m_disconnectButton = new QPushButton(QStringLiteral("Disconnect"), m_frame);
    m_disconnectButton->setObjectName(QStringLiteral("disconnectButton"));
    m_disconnectButton->setFont(systemFont(this, 11));
    m_disconnectButton->setToolTip(QStringLiteral("Restore your previous Claude Code status line"));
    connect(m_disconnectButton, &QPushButton::clicked, this, &ClaudeCard::disconnectRequested);
    m_disconnectButton->setFocusPolicy(Qt::TabFocus);
    m_disconnectButton->setAutoDefault(true);
    title->addWidget(m_disconnectButton, 0, Qt::AlignVCenter);
    m_link
        = new LinkButton(QStringLiteral("Get Claude Code"), QUrl(QString::fromLatin1(kClaudeCodeSetupPage)), m_frame);
    m_link->setObjectName(QStringLiteral("claudeCodeLink"));
    m_link->setFont(systemFont(this, 11));
    title->addWidget(m_link, 0, Qt::AlignVCenter);
    card->addLayout(title);
    m_description = makeLabel(m_frame, systemFont(this, 10), true);
    m_description->setObjectName(QStringLiteral("cardDescription"));
    card->addWidget(m_description);
    m_message = makeLabel(m_frame, systemFont(this, 10, QFont::Medium), true);
    m_message->setObjectName(QStringLiteral("cardMessage"));
    card->addWidget(m_message);
    setDark(false);
}

// The filled part without the gap above it. It remains a child of the card, so callers must not
// delete it.
QWidget* ClaudeCard::frame() const
{
    return m_frame;
}

void ClaudeCard::display(
    ClaudeStatusLineSetup::Status status, const std::optional<std::string>& message, bool busy, const QString& account)
{
    const CardContent content = cardContent(status);
    m_symbol->setSymbol(content.symbol);
    setSpokenText(m_title,
        QString::fromUtf8(content.title)
            + (account.isEmpty() ? QString() : QStringLiteral(" (") + account + QLatin1Char(')')));
    m_description->setText(QString::fromUtf8(content.description));
    using Control = CardContent::Control;
    m_connectButton->setVisible(content.control == Control::connect);
    m_disconnectButton->setVisible(content.control == Control::disconnect);
    m_link->setVisible(content.control == Control::link);
    m_connectButton->setEnabled(!busy);
    m_disconnectButton->setEnabled(!busy);
    m_message->setVisible(message.has_value());
    if (message)
        setSpokenText(m_message, breakable(QString::fromStdString(*message)));
}

void ClaudeCard::setDark(bool dark)
{
    const FuelPalette palette{dark};
    const QColor primary = palette.primaryText();
    setTextColor(this, primary);
    setTextColor(m_description, palette.secondaryText());
    for (QLabel* label : {m_title, m_message})
        setTextColor(label, primary);
    QColor fill = primary;
    fill.setAlphaF(0.06f);
    m_frame->setFill(fill);

    // The connect button is the prominent one: filled with the accent colour,
    // a shade darker in the light appearance so that its text and the link's
    // read at 4.5:1 on the card.
    const QColor accent = dark || palette.highContrast ? palette.fiveHourColor() : QColor(18, 110, 86);
    const QColor onAccent = dark ? QColor(20, 20, 22) : QColor(255, 255, 255);
    m_connectButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                       "border-radius: %7px; padding: %8px %9px; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:disabled { background: %4; color: %5; }"
                       "QPushButton:focus { border: 2px solid %6; padding: %10px %11px; }")
            .arg(accent.name(), onAccent.name(), accent.darker(115).name(),
                QColor(accent.red(), accent.green(), accent.blue(), 90).name(QColor::HexArgb),
                QColor(onAccent.red(), onAccent.green(), onAccent.blue(), 160).name(QColor::HexArgb),
                palette.focusRing().name())
            .arg(scaled(5))
            .arg(scaled(2))
            .arg(scaled(9))
            .arg(std::max(0, scaled(2) - 2))
            .arg(scaled(9) - 2));
    QColor border = primary;
    border.setAlphaF(0.25f);
    QColor disabledText = primary;
    disabledText.setAlphaF(0.4f);
    m_disconnectButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: %6px; padding: %7px %8px; }"
                       "QPushButton:disabled { color: %4; }"
                       "QPushButton:focus { border: 2px solid %5; padding: %9px %10px; }")
            .arg(palette.background().name(), primary.name(), border.name(QColor::HexArgb),
                disabledText.name(QColor::HexArgb), palette.focusRing().name())
            .arg(scaled(5))
            .arg(scaled(2) - 1)
            .arg(scaled(9) - 1)
            .arg(std::max(0, scaled(2) - 2))
            .arg(scaled(9) - 2));
    m_link->setColors(accent, palette.focusRing());
}

} // namespace meterly
