#pragma once

#include <QString>

class QAccessibleInterface;
class QAction;
class QObject;

namespace meterly {

// Menus as a reader meets them. An item's name is its spoken name where it
// has one (the figure lines are written for the eye: " · ", "5-hour",
// "Jan 1"), else its text without the mnemonic's "&" and a closing "…"; a
// checkable item is a check box, checked or not.
namespace AccessibleMenu {

void setSpokenName(QAction* action, const QString& spoken);

// The interfaces of menus and their items, for QAccessible's factory.
QAccessibleInterface* factory(const QString& className, QObject* object);

} // namespace AccessibleMenu
} // namespace meterly
