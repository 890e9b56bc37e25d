#include "ui/app/LowFuelWarnings.h"

#include "core/history/RecentPace.h"
#include "core/store/FuelStore.h"
#include "ui/app/DesktopNotifications.h"

namespace meterly {

LowFuelWarnings::LowFuelWarnings(const FuelStore& store, const UsageHistory& history,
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
        const Provider provider = source.provider;
        const UsageState state = m_store.displayState(source, now);
        const std::optional<Pace> recent = recentPace(m_history, provider, *state.snapshot(), now);
        for (const FuelAlerts::Alert& alert : m_alerts.update(source, *state.snapshot(), now, zone, recent))
            m_notifications.send(
                QString::fromStdString(alert.summary), QString::fromStdString(alert.body), alert.critical);
    }
}

} // namespace meterly
