#include "ui/tray/AccessibleMenu.h"

#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStyle>

namespace meterly::AccessibleMenu {
namespace {

constexpr const char* kSpokenName = "meterlySpokenName";

QMenu* menuHolding(QAction* action)
{
    for (QObject* holder : action->associatedObjects()) {
        if (auto* menu = qobject_cast<QMenu*>(holder))
            return menu;
    }
    return nullptr;
}

QString spokenNameOf(const QAction* action)
{
    const QVariant spoken = action->property(kSpokenName);
    if (spoken.isValid())
        return spoken.toString();
    QString name = action->text();
    // "&Quit" is "Quit", "&&" one "&".
    for (qsizetype i = name.indexOf(u'&'); i >= 0 && i < name.size(); i = name.indexOf(u'&', i + 1))
        name.remove(i, 1);
    if (name.endsWith(QChar(0x2026)))
        name.chop(1);
    return name;
}

class Item final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    Item(QMenu* menu, QAction* action)
        : m_menu(menu)
        , m_action(action)
    {
    }

    bool isValid() const override { return m_menu && m_action; }
    QObject* object() const override { return m_action; }
    QWindow* window() const override { return m_menu ? m_menu->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_menu.data()); }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && isValid() && m_action->menu() ? QAccessible::queryAccessibleInterface(m_action->menu())
                                                           : nullptr;
    }
    int childCount() const override { return isValid() && m_action->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && isValid() && m_action->menu() && child->object() == m_action->menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* sub = child(0);
        return sub && sub->rect().contains(x, y) ? sub : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return spokenNameOf(m_action);
        if (t == QAccessible::Accelerator && !m_action->shortcut().isEmpty())
            return m_action->shortcut().toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        return m_menu->actionGeometry(m_action).translated(m_menu->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override
    {
        if (!m_action || m_action->isSeparator())
            return QAccessible::Separator;
        return m_action->isCheckable() ? QAccessible::CheckBox : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.invisible = !m_menu->isVisible() || !m_action->isVisible();
        s.focusable = !m_action->isSeparator();
        s.focused = m_menu->activeAction() == m_action.data();
        s.hotTracked = m_menu->style()->styleHint(QStyle::SH_Menu_MouseTracking) != 0;
        s.disabled = m_action->isSeparator() || !m_action->isEnabled();
        s.checkable = m_action->isCheckable();
        s.checked = m_action->isChecked();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override
    {
        if (!isValid() || m_action->isSeparator())
            return {};
        if (m_action->menu())
            return {showMenuAction()};
        return {m_action->isCheckable() ? toggleAction() : pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (!isValid() || !m_action->isEnabled())
            return;
        if (name == pressAction() || name == toggleAction())
            m_action->trigger();
        else if (name == showMenuAction())
            m_menu->setActiveAction(m_action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QMenu> m_menu;
    QPointer<QAction> m_action;
};

// The menu: its children are its actions in the menu's own order, which is
// the order Qt's focus events count in.
class Menu final : public QAccessibleWidget {
public:
    explicit Menu(QMenu* menu)
        : QAccessibleWidget(menu, QAccessible::PopupMenu)
    {
    }

    int childCount() const override { return static_cast<int>(menu()->actions().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QAction*> actions = menu()->actions();
        return index >= 0 && index < actions.size() ? QAccessible::queryAccessibleInterface(actions.at(index))
                                                    : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? static_cast<int>(menu()->actions().indexOf(qobject_cast<QAction*>(child->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAction* action = menu()->actionAt(menu()->mapFromGlobal(QPoint(x, y)));
        return action && !action->isSeparator() ? QAccessible::queryAccessibleInterface(action) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        const QString own = QAccessibleWidget::text(t);
        return own.isEmpty() && t == QAccessible::Name ? menu()->windowTitle() : own;
    }

private:
    QMenu* menu() const { return static_cast<QMenu*>(widget()); }
};

} // namespace

void setSpokenName(QAction* action, const QString& spoken)
{
    if (action->property(kSpokenName).toString() == spoken)
        return;
    action->setProperty(kSpokenName, spoken);
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(action, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QMenu")) {
        if (auto* menu = qobject_cast<QMenu*>(object))
            return new Menu(menu);
    }
    if (className == QLatin1String("QAction")) {
        if (auto* action = qobject_cast<QAction*>(object)) {
            if (QMenu* menu = menuHolding(action))
                return new Item(menu, action);
        }
    }
    return nullptr;
}

} // namespace meterly::AccessibleMenu
