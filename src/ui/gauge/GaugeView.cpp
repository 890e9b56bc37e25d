#include "ui/gauge/GaugeView.h"

#include "ui/gauge/GaugeFonts.h"

#include "ui/QtText.h"
#include "ui/gauge/FocusRing.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCursor>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QPainter>

#include <cmath>

namespace meterly {
namespace {

// A progress bar to assistive technologies, which announce it with its
// value: its label, the whole value text as the value and, since AT-SPI
// carries no value text, as the description too; the number is the fuel of
// the window the readout leads with.
class GaugeAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GaugeAccessible(GaugeView* gauge)
        : QAccessibleWidget(gauge, QAccessible::ProgressBar)
        , m_gauge(gauge)
    {
    }
    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name: return m_gauge->name() + QStringLiteral(" fuel");
        case QAccessible::Value:
        case QAccessible::Description:
            return gaugeAccessibilityValue(m_gauge->provider(), m_gauge->state(), m_gauge->now(), m_gauge->display());
        default: return QAccessibleWidget::text(kind);
        }
    }
    // The texts, mark, badges and hands inside are not exposed.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override
    {
        const std::optional<double> value = gaugeAccessibilityCurrentValue(m_gauge->state(), m_gauge->display());
        return value ? QVariant(*value) : QVariant();
    }
    void setCurrentValue(const QVariant&) override { }
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }

private:
    GaugeView* m_gauge;
};

QAccessibleInterface* gaugeAccessibleFactory(const QString&, QObject* object)
{
    if (auto* gauge = dynamic_cast<GaugeView*>(object))
        return new GaugeAccessible(gauge);
    return nullptr;
}

} // namespace

GaugeView::GaugeView(Provider provider, UsageState state, bool previewReset, MarkImages& marks, QWidget* parent)
    : QWidget(parent)
    , m_provider(provider)
    , m_state(std::move(state))
    , m_previewReset(previewReset)
    , m_marks(marks)
    , m_dark(palette().color(QPalette::Window).lightness() < 128)
    , m_resetFace(previewReset ? 1 : 0)
{
    setFixedSize(scaled(kGaugeSide), scaled(kGaugeSide));
    setAttribute(Qt::WA_Hover);
    // Reached by Tab, so that a reader hears each provider in turn; a click
    // does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    m_fade.setDuration(kFadeMilliseconds);
    m_fade.setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_resetFace = value.toDouble();
        update();
    });
}

void GaugeView::installAccessibility()
{
    QAccessible::installFactory(gaugeAccessibleFactory);
}

void GaugeView::setDisplay(FigureDisplay display)
{
    if (display == m_display)
        return;
    changeSaid([&] { m_display = display; });
}

QString GaugeView::name() const
{
    return m_name.isEmpty() ? toQString(displayName(m_provider)) : m_name;
}

void GaugeView::setState(UsageState state)
{
    if (state == m_state)
        return;
    changeSaid([&] { m_state = std::move(state); });
}

void GaugeView::changeSaid(const std::function<void()>& change)
{
    // A reader that shows this gauge hears the new figures (the texts are
    // made only while one listens).
    const bool listened = QAccessible::isActive();
    const QString said = listened ? gaugeAccessibilityValue(m_provider, m_state, now(), m_display) : QString();
    change();
    update();
    if (listened && gaugeAccessibilityValue(m_provider, m_state, now(), m_display) != said) {
        QAccessibleEvent described(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&described);
        QAccessibleValueChangeEvent value(this, GaugeAccessible(this).currentValue());
        QAccessible::updateAccessibility(&value);
    }
}

void GaugeView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    update();
}

void GaugeView::enterEvent(QEnterEvent* event)
{
    // Only where the pointer is on it: under Xwayland a popover that opens
    // below the bar is told of an entry while the pointer stays on the bar.
    m_hovering = rect().contains(mapFromGlobal(QCursor::pos()));
    faceChanged();
    QWidget::enterEvent(event);
}

void GaugeView::leaveEvent(QEvent* event)
{
    m_hovering = false;
    faceChanged();
    QWidget::leaveEvent(event);
}

void GaugeView::focusInEvent(QFocusEvent* event)
{
    // Reached by Tab, it turns as under the pointer; the focus the popover
    // gives its first gauge at the opening keeps the figures.
    m_tabbedTo = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    faceChanged();
    QWidget::focusInEvent(event);
}

void GaugeView::focusOutEvent(QFocusEvent* event)
{
    m_tabbedTo = false;
    faceChanged();
    QWidget::focusOutEvent(event);
}

void GaugeView::faceChanged()
{
    const double target = m_hovering || m_tabbedTo || m_previewReset ? 1 : 0;
    m_fade.stop();
    if (m_reduceMotion || target == m_resetFace) {
        m_resetFace = target;
        update();
        return;
    }
    m_fade.setStartValue(m_resetFace);
    m_fade.setEndValue(target);
    m_fade.start();
}

void GaugeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Drawn in the design's square, at the size the view was made.
    const double scale = width() / kGaugeSide;
    painter.scale(scale, scale);
    paintGauge(painter, GaugeContent{m_provider, m_state, FuelPalette{m_dark}, m_resetFace, m_display}, m_marks);
    if (FocusRing::shown(this))
        FocusRing::draw(painter, QRectF(0, 0, kGaugeSide, kGaugeSide), FuelPalette{m_dark}.focusRing(), 24);
}

} // namespace meterly
