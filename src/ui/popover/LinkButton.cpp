#include "ui/popover/LinkButton.h"

#include "ui/gauge/FocusRing.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QPainter>

namespace meterly {
namespace {

constexpr int kPadding = 4; // room for the focus ring

class LinkAccessible final : public QAccessibleWidget {
public:
    explicit LinkAccessible(LinkButton* link)
        : QAccessibleWidget(link, QAccessible::Link)
        , m_link(link)
    {
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return m_link->text();
        return QAccessibleWidget::text(kind);
    }
    QStringList actionNames() const override
    {
        return {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::setFocusAction()};
    }
    void doAction(const QString& name) override
    {
        if (name == QAccessibleActionInterface::pressAction())
            m_link->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    LinkButton* m_link;
};

QAccessibleInterface* linkAccessibleFactory(const QString&, QObject* object)
{
    if (auto* link = dynamic_cast<LinkButton*>(object))
        return new LinkAccessible(link);
    return nullptr;
}

} // namespace

LinkButton::LinkButton(const QString& text, QUrl url, QWidget* parent)
    : QAbstractButton(parent)
    , m_url(std::move(url))
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(m_url.toString());
    m_opener = [](const QUrl& target) { QDesktopServices::openUrl(target); };
    connect(this, &QAbstractButton::clicked, this, [this] { m_opener(m_url); });
}

void LinkButton::installAccessibility()
{
    QAccessible::installFactory(linkAccessibleFactory);
}

void LinkButton::setColors(QColor text, QColor focusRing)
{
    m_text = text;
    m_focusRing = focusRing;
    update();
}

QSize LinkButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * kPadding, metrics.height() + 2 * kPadding};
}

void LinkButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont shown = font();
    shown.setUnderline(underMouse() || hasFocus());
    painter.setFont(shown);
    painter.setPen(m_text);
    painter.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus() && FocusRing::shown(this))
        FocusRing::draw(painter, QRectF(rect()), m_focusRing, 4);
}

void LinkButton::keyPressEvent(QKeyEvent* event)
{
    // A link follows Return as a browser's does; a button's Space stays.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

} // namespace meterly
