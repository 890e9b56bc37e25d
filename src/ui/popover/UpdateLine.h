#pragma once

#include <QLabel>
#include <QWidget>

namespace meterly {

class AppUpdater;

// Why updates are unavailable, 8 points below what comes before it; hidden
// when the configuration is valid or updates are managed elsewhere.
class UpdateLine : public QWidget {
public:
    explicit UpdateLine(QWidget* parent = nullptr);

    void display(const AppUpdater& updater);
    void setDark(bool dark);
    QLabel* label() const { return m_label; }

private:
    QLabel* m_label;
};

} // namespace meterly
