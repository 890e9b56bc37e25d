#include "ui/gauge/GaugeView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QPainter>

namespace meterly {
namespace {

class GaugeAccessible final : public QAccessibleWidget {
public:
    explicit GaugeAccessible(GaugeView* gauge)
        : QAccessibleWidget(gauge, QAccessible::Indicator)
        , m_gauge(gauge)
    {
    }
    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name: return gaugeAccessibilityLabel(m_gauge->provider());
        case QAccessible::Value: return gaugeAccessibilityValue(m_gauge->provider(), m_gauge->state());
        default: return QAccessibleWidget::text(kind);
        }
    }
    // The texts, mark, badges and hands inside are not exposed.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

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
    setFixedSize(static_cast<int>(kGaugeSide), static_cast<int>(kGaugeSide));
    setAttribute(Qt::WA_Hover);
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

void GaugeView::setState(UsageState state)
{
    if (state == m_state)
        return;
    m_state = std::move(state);
    update();
}

void GaugeView::setPreviewReset(bool previewReset)
{
    if (previewReset == m_previewReset)
        return;
    m_previewReset = previewReset;
    faceChanged();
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
    m_hovering = true;
    faceChanged();
    QWidget::enterEvent(event);
}

void GaugeView::leaveEvent(QEvent* event)
{
    m_hovering = false;
    faceChanged();
    QWidget::leaveEvent(event);
}

void GaugeView::faceChanged()
{
    const double target = m_hovering || m_previewReset ? 1 : 0;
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
    paintGauge(painter, GaugeContent{m_provider, m_state, FuelPalette{m_dark}, m_resetFace}, m_marks);
}

} // namespace meterly
