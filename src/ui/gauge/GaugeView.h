#pragma once

#include "core/model/Provider.h"
#include "core/model/UsageState.h"
#include "ui/gauge/GaugePainter.h"

#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

namespace meterly {

class MarkImages;

// One provider's fuel gauge, 270x270. While the pointer rests on it (or for a
// preview) it turns to its reset face, fading over 0.28 s unless the user
// asked for reduced motion. One accessibility element: "<name> fuel".
class GaugeView : public QWidget {
public:
    GaugeView(Provider provider, UsageState state, bool previewReset, MarkImages& marks, QWidget* parent = nullptr);

    Provider provider() const { return m_provider; }
    const UsageState& state() const { return m_state; }
    bool hovering() const { return m_hovering; }
    bool dark() const { return m_dark; }
    // 0 the remaining face, 1 the reset face; in between while fading.
    double resetFace() const { return m_resetFace; }

    void setState(UsageState state);
    // The name a screen reader says before "fuel": the source's ("ChatGPT
    // work"); the provider's until given.
    void setName(QString name) { m_name = std::move(name); }
    // Whether its readouts show the fuel left or the share used.
    void setDisplay(FigureDisplay display);
    FigureDisplay display() const { return m_display; }
    QString name() const;
    // The moment its reset texts are told from ("today at 15:03"); the clock's
    // until given.
    void setNow(Instant now) { m_now = now; }
    Instant now() const { return m_now.value_or(currentInstant()); }
    void setDark(bool dark);
    void setReduceMotion(bool reduceMotion) { m_reduceMotion = reduceMotion; }

    static constexpr int kFadeMilliseconds = 280;
    // Makes gauges answer accessibility queries; call once per application.
    static void installAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void faceChanged();
    // Makes `change`, then tells a listening reader if what it says changed.
    void changeSaid(const std::function<void()>& change);

    Provider m_provider;
    QString m_name;
    FigureDisplay m_display = FigureDisplay::left;
    UsageState m_state;
    std::optional<Instant> m_now;
    const bool m_previewReset;
    MarkImages& m_marks;
    bool m_dark;
    bool m_reduceMotion = false;
    bool m_hovering = false;
    bool m_tabbedTo = false; // the keyboard's focus came by Tab
    double m_resetFace;
    QVariantAnimation m_fade;
};

} // namespace meterly
