#include "ui/app/AccessibleApplication.h"

#include "ui/popover/PopoverWindow.h"
#include "ui/tray/AccessibleMenu.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFocusFrame>
#include <QMenu>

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

// Qt's own children keep their indexes and pop-ups follow. With two ordinary windows and one
// pop-up open, childCount is 3, child(2) is the pop-up and its indexOfChild is 2. The three
// methods must agree on this order, or a reader walking the tree loses its place.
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
        // The list may have shrunk since the reader asked for the count, so an index past the end
        // gives null.
        return index - own < popovers.size() ? QAccessible::queryAccessibleInterface(popovers.at(index - own))
                                             : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const int own = QAccessibleApplication::indexOfChild(child);
        if (own >= 0 || !child)
            return own;
        // An interface whose object is not a widget casts to null, which is not in the list and so
        // ends as -1.
        const auto at = static_cast<int>(openPopovers().indexOf(qobject_cast<QWidget*>(child->object())));
        return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
    }
};

bool inPopover(const QWidget* widget)
{
    return widget && qobject_cast<const PopoverWindow*>(widget->window());
}

// The widgets a reader finds under one of the popover: those shown. What is
// hidden (the card of a provider that is not installed, the update line, a
// gauge's unused labels) is left out of the tree rather than listed as
// invisible.
QList<QWidget*> shownChildren(const QWidget* parent)
{
    QList<QWidget*> shown;
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && !widget->isHidden() && !qobject_cast<QFocusFrame*>(widget)
            && !qobject_cast<QMenu*>(widget))
            shown << widget;
    }
    return shown;
}

class ShownOnly : public QAccessibleWidget {
public:
    explicit ShownOnly(QWidget* widget, QAccessible::Role role = QAccessible::Client)
        : QAccessibleWidget(widget, role)
    {
    }
    int childCount() const override { return static_cast<int>(shownChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> shown = shownChildren(widget());
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? static_cast<int>(shownChildren(widget()).indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }
};

// The popover's window is a dialog to a reader, named by its title.
class PopoverAccessible final : public ShownOnly {
public:
    explicit PopoverAccessible(QWidget* window)
        : ShownOnly(window, QAccessible::Dialog)
    {
    }
};

// A widget of the popover shown or hidden joins or leaves its parent's
// children: readers that keep the tree are told, as for one made or
// destroyed.
class ShowAndHide final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::ShowToParent || type == QEvent::HideToParent) && QAccessible::isActive()) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && !widget->isWindow() && inPopover(widget)) {
                QAccessibleEvent told(
                    widget, type == QEvent::ShowToParent ? QAccessible::ObjectCreated : QAccessible::ObjectDestroyed);
                QAccessible::updateAccessibility(&told);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (object && object == QCoreApplication::instance())
        return new Application;
    if (auto* popover = qobject_cast<PopoverWindow*>(object))
        return new PopoverAccessible(popover);
    // A plain container of the popover (controls have interfaces of their
    // own, found first by their own class's name).
    if (className == QLatin1String("QWidget")) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (widget && !widget->isWindow() && inPopover(widget))
            return new ShownOnly(widget);
    }
    return AccessibleMenu::factory(className, object);
}

} // namespace

void install()
{
    QAccessible::installFactory(factory);
    static ShowAndHide* watcher = nullptr;
    if (!watcher) {
        watcher = new ShowAndHide(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(watcher);
    }
}

} // namespace meterly::AccessibleApplication
