#include "ui/popover/UpdateLine.h"

#include "ui/gauge/FuelPalette.h"
#include "ui/popover/PopoverStyle.h"
#include "ui/update/AppUpdater.h"

#include <QVBoxLayout>

namespace meterly {

UpdateLine::UpdateLine(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, scaled(8), 0, 0);
    m_label = makeLabel(this, systemFont(this, 10), true);
    m_label->setObjectName(QStringLiteral("updateLine"));
    layout->addWidget(m_label);
    setDark(false);
}

void UpdateLine::display(const AppUpdater& updater)
{
    const auto& error = updater.configurationError();
    setVisible(error.has_value() && !updater.managedElsewhere());
    if (error)
        setSpokenText(m_label, breakable(QStringLiteral("Updates unavailable: ") + *error));
}

void UpdateLine::setDark(bool dark)
{
    setTextColor(m_label, FuelPalette{dark}.secondaryText());
}

} // namespace meterly
