#include "ui/app/LowFuelWarnings.h"

#include "core/store/FuelStore.h"
#include "ui/app/DesktopNotifications.h"

namespace meterly {

LowFuelWarnings::LowFuelWarnings(const FuelStore& store, const HistoryDigests& history,
    DesktopNotifications& notifications, std::function<Instant()> clock, bool enabled)
    : m_store(store)
    , m_history(history)
    , m_notifications(notifications)
    , m_clock(std::move(clock))
    , m_enabled(enabled)
{
}

void LowFuelWarnings::update()
{
    if (!m_enabled)
        return;
    const Instant now = m_clock();
    const TimeZone zone = TimeZone::current();
    for (const Source& source : m_store.liveSources(now)) {
        const UsageState state = m_store.displayState(source, now);
        const auto digest = m_history.find(source);
        const std::optional<Pace> recent = digest == m_history.end() ? std::nullopt : digest->second.recentPace;
        for (const FuelAlerts::Alert& alert :
            m_alerts.update(source, *state.snapshot(), now, zone, recent, m_store.preferences()))
            m_notifications.send(
                QString::fromStdString(alert.summary), QString::fromStdString(alert.body), alert.critical);
    }
}

} // namespace meterly
