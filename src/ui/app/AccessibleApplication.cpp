#include "ui/app/AccessibleApplication.h"

#include "ui/popover/PopoverWindow.h"
#include "ui/tray/AccessibleMenu.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>

namespace meterly::AccessibleApplication {
namespace {

// The pop-up windows now open (the popover, the tray icon's menu), in the
// order Qt keeps its top-level widgets. Other windows Qt lists itself.
QList<QWidget*> openPopovers()
{
    QList<QWidget*> open;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowType() == Qt::Popup && widget->isVisible())
            open << widget;
    }
    return open;
}

class Application final : public QAccessibleApplication {
public:
    int childCount() const override
    {
        return QAccessibleApplication::childCount() + static_cast<int>(openPopovers().size());
    }
    QAccessibleInterface* child(int index) const override
    {
        const int own = QAccessibleApplication::childCount();
        if (index < own)
            return QAccessibleApplication::child(index);
        const QList<QWidget*> popovers = openPopovers();
        return index - own < popovers.size() ? QAccessible::queryAccessibleInterface(popovers.at(index - own))
                                             : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int own = QAccessibleApplication::indexOfChild(child);
        if (own >= 0 || !child)
            return own;
        const auto at = static_cast<int>(openPopovers().indexOf(qobject_cast<QWidget*>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }
};

// The popover's window is a dialog to a reader, named by its title.
class PopoverAccessible final : public QAccessibleWidget {
public:
    explicit PopoverAccessible(QWidget* window)
        : QAccessibleWidget(window, QAccessible::Dialog)
    {
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (object && object == QCoreApplication::instance())
        return new Application;
    if (auto* popover = qobject_cast<PopoverWindow*>(object))
        return new PopoverAccessible(popover);
    return AccessibleMenu::factory(className, object);
}

} // namespace

void install()
{
    QAccessible::installFactory(factory);
}

} // namespace meterly::AccessibleApplication
