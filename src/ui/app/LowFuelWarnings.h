#pragma once

#include "core/history/HistoryWorker.h"
#include "core/store/FuelAlerts.h"
#include "core/time/Instant.h"

#include <functional>

namespace meterly {

class DesktopNotifications;
class FuelStore;

// Tells the desktop about fuel that runs low, after each refresh: the
// warnings FuelAlerts finds due, each once, with the pace the history gives.
class LowFuelWarnings {
public:
    LowFuelWarnings(const FuelStore& store, const HistoryDigests& history, DesktopNotifications& notifications,
        std::function<Instant()> clock, bool enabled);

    void update();

private:
    const FuelStore& m_store;
    const HistoryDigests& m_history;
    DesktopNotifications& m_notifications;
    std::function<Instant()> m_clock;
    bool m_enabled;
    FuelAlerts m_alerts;
};

} // namespace meterly
