#pragma once

#include "core/claude/ClaudeStatusLineSetup.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>

namespace meterly {

class LinkButton;

class FilledShape;
class SymbolLabel;

// The Claude Code card, 10 points below what comes before it: a symbol, a
// title that wraps in the room the control leaves it, the control (connect,
// disconnect, or a link to Claude Code's setup page), a description, and the
// message of the last connect or disconnect.
class ClaudeCard : public QWidget {
    Q_OBJECT
public:
    explicit ClaudeCard(QWidget* parent = nullptr);

    // The card for `status`; `busy` (a refresh or a change running) disables the buttons.
    // `account` names the Claude account it acts on, where there are several.
    void display(ClaudeStatusLineSetup::Status status, const std::optional<std::string>& message, bool busy,
        const QString& account = {});
    void setDark(bool dark);

    QWidget* frame() const;
    SymbolLabel* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    QPushButton* connectButton() const { return m_connectButton; }
    QPushButton* disconnectButton() const { return m_disconnectButton; }
    LinkButton* claudeCodeLink() const { return m_link; }
    QLabel* description() const { return m_description; }
    QLabel* message() const { return m_message; }

signals:
    void connectRequested();
    void disconnectRequested();

private:
    FilledShape* m_frame;
    SymbolLabel* m_symbol;
    QLabel* m_title;
    QPushButton* m_connectButton;
    QPushButton* m_disconnectButton;
    LinkButton* m_link;
    QLabel* m_description;
    QLabel* m_message;
};

} // namespace meterly
