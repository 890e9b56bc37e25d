#include "ui/popover/EmptySection.h"

#include "core/store/FuelStore.h"
#include "ui/QtText.h"
#include "ui/gauge/FocusRing.h"
#include "ui/gauge/FuelPalette.h"
#include "ui/popover/PopoverStyle.h"
#include "ui/popover/Symbols.h"

#include <QPainter>
#include <QVBoxLayout>

namespace meterly {
namespace {

// The headline takes the focus where no gauge can (the first refresh, nothing
// live): a reader hears "Checking usage…" at the opening, and then what it
// turned into; a ring marks it when the keyboard moved there.
class Headline final : public QLabel {
public:
    explicit Headline(QWidget* parent)
        : QLabel(parent)
    {
        setFocusPolicy(Qt::TabFocus);
    }
    void setRingColor(QColor color)
    {
        m_ring = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        if (hasFocus() && FocusRing::shown(this)) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            FocusRing::draw(painter, QRectF(rect()), m_ring, 6);
        }
    }

private:
    QColor m_ring;
};

} // namespace

EmptySection::EmptySection(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(scaled(kSide), scaled(kSide));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(scaled(14));
    stack->addStretch(1);
    m_symbol = new SymbolLabel(Symbol::gaugeNeedle, 32, FuelPalette{}.secondaryText(), this);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);
    m_headline = new Headline(this);
    m_headline->setFont(systemFont(this, 13, QFont::DemiBold));
    m_headline->setTextFormat(Qt::PlainText);
    m_headline->setContentsMargins(scaled(8), scaled(4), scaled(8), scaled(4));
    m_headline->setObjectName(QStringLiteral("headline"));
    m_headline->setAlignment(Qt::AlignHCenter);
    stack->addWidget(m_headline, 0, Qt::AlignHCenter);
    m_freePlanNote = makeLabel(this, systemFont(this, 10), true);
    m_freePlanNote->setAlignment(Qt::AlignHCenter);
    m_freePlanNote->setText(
        QStringLiteral("Free plans are hidden. Connect an eligible account with reported quota to show a gauge."));
    stack->addWidget(m_freePlanNote);
    m_linesBox = new QWidget(this);
    auto* lines = new QVBoxLayout(m_linesBox);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(scaled(2));
    stack->addWidget(m_linesBox);
    stack->addStretch(1);
    setDark(false);
}

void EmptySection::display(const FuelStore& store)
{
    m_headline->setText(
        store.refreshing() ? QStringLiteral("Checking usage\u2026") : QStringLiteral("No fuel gauges available"));
    auto* layout = static_cast<QVBoxLayout*>(m_linesBox->layout());
    const std::vector<QLabel*> existing = providerLines();
    const std::vector<Source> installed = store.shownSources();
    for (std::size_t i = installed.size(); i < existing.size(); ++i)
        delete existing[i];
    for (std::size_t i = 0; i < installed.size(); ++i) {
        QLabel* line = i < existing.size() ? existing[i] : nullptr;
        if (!line) {
            line = makeLabel(m_linesBox, systemFont(this, 10), false);
            line->setAlignment(Qt::AlignHCenter);
            setTextColor(line, FuelPalette{m_dark}.secondaryText());
            layout->addWidget(line);
        }
        const auto found = store.states().find(installed[i]);
        const QString summary = found == store.states().end() ? QStringLiteral("Checking connection\u2026")
                                                              : QString::fromStdString(found->second.summary());
        setSpokenText(line, QString::fromStdString(sourceName(installed[i])) + QStringLiteral(": ") + summary);
    }
    // Without lines the box would still add its gap and lift the centred stack.
    m_linesBox->setVisible(!installed.empty());
    // What a reader hears after the headline: each provider's line, for the ear.
    QStringList said;
    for (QLabel* line : providerLines())
        said << forTheEar(line->text());
    m_headline->setAccessibleDescription(said.join(QStringLiteral(". ")));
}

void EmptySection::setDark(bool dark)
{
    m_dark = dark;
    const FuelPalette palette{dark};
    m_symbol->setColor(palette.secondaryText());
    setTextColor(m_headline, palette.primaryText());
    static_cast<Headline*>(m_headline)->setRingColor(palette.focusRing());
    setTextColor(m_freePlanNote, palette.secondaryText());
    for (QLabel* line : providerLines())
        setTextColor(line, palette.secondaryText());
}

// Children come back in the order they were added, which is what lets display() pair line i with
// source i.
std::vector<QLabel*> EmptySection::providerLines() const
{
    std::vector<QLabel*> out;
    for (QLabel* label : m_linesBox->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        out.push_back(label);
    return out;
}

} // namespace meterly
