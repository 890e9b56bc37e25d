#include "ui/popover/PopoverFooter.h"

#include "ui/gauge/FuelPalette.h"
#include "ui/popover/PopoverStyle.h"
#include "ui/popover/Symbols.h"
#include "ui/update/AppUpdater.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace meterly {

PopoverFooter::PopoverFooter(QWidget* parent)
    : QWidget(parent)
{
    // Divider, 14 above; the row, 12 below it.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, scaled(14), 0, 0);
    stack->setSpacing(0);
    m_divider = new FilledShape(this, 0);
    m_divider->setFixedHeight(1);
    stack->addWidget(m_divider);
    stack->addSpacing(scaled(12));
    auto* row = new QHBoxLayout;
    row->setSpacing(scaled(8));
    m_dot = new FilledShape(this, 2.5);
    m_dot->setFixedSize(scaled(5), scaled(5));
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_name = makeLabel(this, systemFont(this, 9, QFont::Bold, 0.75), false);
    m_name->setText(QStringLiteral("METERLY"));
    row->addWidget(m_name, 0, Qt::AlignVCenter);
    m_refreshButton = new SymbolButton(Symbol::arrowClockwise, this);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setToolTip(QStringLiteral("Refresh usage and installed providers"));
    m_refreshButton->setAccessibleName(QStringLiteral("Refresh"));
    connect(m_refreshButton, &QAbstractButton::clicked, this, [this] {
        if (!m_refreshButton->busy())
            emit refreshRequested();
    });
    row->addWidget(m_refreshButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Preferences, then the update button beside Quit, where it always stood.
    m_preferencesButton = new SymbolButton(Symbol::sliders, this);
    m_preferencesButton->setObjectName(QStringLiteral("preferencesButton"));
    m_preferencesButton->setToolTip(QStringLiteral("Preferences"));
    m_preferencesButton->setAccessibleName(QStringLiteral("Preferences"));
    connect(m_preferencesButton, &QAbstractButton::clicked, this, &PopoverFooter::preferencesRequested);
    row->addWidget(m_preferencesButton, 0, Qt::AlignVCenter);
    m_updateButton = new SymbolButton(Symbol::arrowDownApp, this);
    m_updateButton->setObjectName(QStringLiteral("updateButton"));
    connect(m_updateButton, &QAbstractButton::clicked, this, &PopoverFooter::updateRequested);
    row->addWidget(m_updateButton, 0, Qt::AlignVCenter);
    m_quitButton = new SymbolButton(Symbol::power, this);
    m_quitButton->setObjectName(QStringLiteral("quitButton"));
    m_quitButton->setToolTip(QStringLiteral("Quit Meterly"));
    m_quitButton->setAccessibleName(QStringLiteral("Quit Meterly"));
    connect(m_quitButton, &QAbstractButton::clicked, this, &PopoverFooter::quitRequested);
    row->addWidget(m_quitButton, 0, Qt::AlignVCenter);
    stack->addLayout(row);
    setDark(false);
}

void PopoverFooter::display(bool refreshing, const AppUpdater& updater)
{
    // Busy rather than disabled while refreshing, so that it keeps the focus.
    m_refreshButton->setBusy(refreshing);
    m_refreshButton->setAccessibleDescription(refreshing ? QStringLiteral("Refreshing") : QString());
    const auto& version = updater.availableVersion();
    m_updateButton->setSymbol(version ? Symbol::arrowDownAppFilled : Symbol::arrowDownApp);
    const QString updateText
        = version ? QStringLiteral("Install Meterly ") + *version : QStringLiteral("Check for app updates");
    m_updateButton->setToolTip(updateText);
    m_updateButton->setAccessibleName(updateText);
    m_updateButton->setEnabled(updater.canCheckForUpdates());
    m_updateButton->setVisible(!updater.managedElsewhere());
}

void PopoverFooter::setDark(bool dark)
{
    const FuelPalette palette{dark};
    const QColor primary = palette.primaryText();
    setTextColor(m_name, primary);
    QColor line = primary;
    line.setAlphaF(0.15f);
    m_divider->setFill(line);
    m_dot->setFill(palette.fiveHourColor());
    for (SymbolButton* button : {m_refreshButton, m_updateButton, m_preferencesButton, m_quitButton}) {
        button->setColor(primary);
        button->setFocusRingColor(palette.focusRing());
    }
}

} // namespace meterly
