#pragma once

#include "ui/gauge/GaugePainter.h"

#include <QLabel>
#include <QWidget>

#include <vector>

namespace meterly {

class FuelStore;
class SymbolLabel;

// Where there is no gauge, why: a symbol, the headline ("Checking usage…"
// while a refresh runs), the free-plan note and one line per installed
// provider, centred as one stack in the 270-point square.
class EmptySection : public QWidget {
    Q_OBJECT

public:
    explicit EmptySection(QWidget* parent = nullptr);

    void display(const FuelStore& store);
    void setDark(bool dark);

    QLabel* headline() const { return m_headline; }
    QLabel* freePlanNote() const { return m_freePlanNote; }
    std::vector<QLabel*> providerLines() const;

    static constexpr int kSide = kGaugeCellWidth; // where a gauge would stand

private:
    bool m_dark = false;
    SymbolLabel* m_symbol;
    QLabel* m_headline;
    QLabel* m_freePlanNote;
    QWidget* m_linesBox;
};

} // namespace meterly
