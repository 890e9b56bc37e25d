/*
 * Turns a source's used percentage and reset time into the fuel left, so 30 used becomes 70
 * remaining.
 */
#include "core/model/FuelWindow.h"

#include <cmath>

namespace meterly {

std::optional<FuelWindow> FuelWindow::fromUsage(
    std::optional<double> usedPercentage, std::optional<double> resetsAtUnixSeconds, Instant now)
{
    if (!usedPercentage)
        return std::nullopt;
    const double used = *usedPercentage;
    if (!std::isfinite(used) || used < 0 || used > 100)
        return std::nullopt;

    std::optional<Instant> resetsAt;
    if (resetsAtUnixSeconds && std::isfinite(*resetsAtUnixSeconds) && *resetsAtUnixSeconds > 0)
        resetsAt = instantFromUnixSeconds(*resetsAtUnixSeconds);
    // An absent or dropped reset skips this check, so such a window is kept.
    if (resetsAt && *resetsAt <= now)
        return std::nullopt;

    return FuelWindow{100 - used, resetsAt};
}

} // namespace meterly
