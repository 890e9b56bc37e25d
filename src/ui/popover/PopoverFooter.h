#pragma once

#include <QLabel>
#include <QWidget>

namespace meterly {

class AppUpdater;
class FilledShape;
class SymbolButton;

// The popover's foot, under a divider: the dot and name, Refresh, the update
// button (hidden where updates are managed elsewhere) and Quit.
class PopoverFooter : public QWidget {
    Q_OBJECT
public:
    explicit PopoverFooter(QWidget* parent = nullptr);

    void display(bool refreshing, const AppUpdater& updater);
    void setDark(bool dark);

    SymbolButton* refreshButton() const { return m_refreshButton; }
    SymbolButton* updateButton() const { return m_updateButton; }
    SymbolButton* quitButton() const { return m_quitButton; }
    SymbolButton* preferencesButton() const { return m_preferencesButton; }

signals:
    void refreshRequested();
    void updateRequested();
    void quitRequested();
    void preferencesRequested();

private:
    FilledShape* m_divider;
    FilledShape* m_dot;
    QLabel* m_name;
    SymbolButton* m_refreshButton;
    SymbolButton* m_updateButton;
    SymbolButton* m_quitButton;
    SymbolButton* m_preferencesButton;
};

} // namespace meterly
