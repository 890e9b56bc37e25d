#include "ui/popover/SourceLines.h"

#include "core/store/FuelStore.h"
#include "ui/gauge/FuelPalette.h"
#include "ui/popover/PopoverStyle.h"

#include <QVBoxLayout>

#include <algorithm>

namespace meterly {

SourceLines::SourceLines(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, scaled(8), 0, 0);
    layout->setSpacing(scaled(2));
}

void SourceLines::display(const FuelStore& store, const std::vector<Source>& live, Instant now)
{
    std::vector<QString> texts;
    if (!live.empty()) {
        for (const Source& source : store.shownSources()) {
            if (!readsLive(source.provider) || std::find(live.begin(), live.end(), source) != live.end())
                continue;
            texts.push_back(QString::fromStdString(sourceName(source)) + QStringLiteral(" \u00B7 ")
                + QString::fromStdString(store.displayState(source, now).summary()));
        }
    }
    std::vector<QLabel*> existing = lines();
    for (std::size_t i = texts.size(); i < existing.size(); ++i)
        delete existing[i];
    for (std::size_t i = 0; i < texts.size(); ++i) {
        QLabel* line = i < existing.size() ? existing[i] : nullptr;
        if (!line) {
            line = makeLabel(this, systemFont(this, 10), true);
            line->setObjectName(QStringLiteral("sourceLine"));
            setTextColor(line, FuelPalette{m_dark}.secondaryText());
            layout()->addWidget(line);
        }
        setSpokenText(line, breakable(texts[i]));
    }
    setVisible(!texts.empty());
}

void SourceLines::setDark(bool dark)
{
    m_dark = dark;
    for (QLabel* line : lines())
        setTextColor(line, FuelPalette{dark}.secondaryText());
}

std::vector<QLabel*> SourceLines::lines() const
{
    std::vector<QLabel*> out;
    for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        out.push_back(label);
    return out;
}

} // namespace meterly
