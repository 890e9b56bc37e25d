#pragma once

#include "core/model/Source.h"
#include "core/time/Instant.h"

#include <QLabel>
#include <QWidget>

#include <vector>

namespace meterly {

class FuelStore;

// Beside the gauges, a line for each installed source that has none, with why
// ("Copilot · Not signed in · run copilot login"), 8 points below what comes
// before it; hidden without such a source or without a gauge (the empty
// section then lists every source).
class SourceLines : public QWidget {
    Q_OBJECT

public:
    explicit SourceLines(QWidget* parent = nullptr);

    void display(const FuelStore& store, const std::vector<Source>& live, Instant now);
    void setDark(bool dark);
    std::vector<QLabel*> lines() const;

private:
    bool m_dark = false;
};

} // namespace meterly
