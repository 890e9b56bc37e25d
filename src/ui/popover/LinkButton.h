#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QUrl>

#include <functional>

namespace meterly {

// A link that is one control: Tab stops on it once, Return, Enter or Space
// follows it (the desktop's browser opens it), and a screen reader hears a
// link with its text and a press action.
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& text, QUrl url, QWidget* parent = nullptr);

    const QUrl& url() const { return m_url; }
    // What following it does; the desktop's browser by default.
    void setOpener(std::function<void(const QUrl&)> opener) { m_opener = std::move(opener); }
    void setColors(QColor text, QColor focusRing);
    QSize sizeHint() const override;

    // Makes links answer accessibility queries; call once per application.
    static void installAccessibility();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QUrl m_url;
    std::function<void(const QUrl&)> m_opener;
    QColor m_text;
    QColor m_focusRing;
};

} // namespace meterly
