#pragma once

#include "core/time/Instant.h"

#include <optional>

namespace meterly {

// One quota window: the share still available, in percent, and when it resets.
struct FuelWindow {
    double remaining = 0;
    std::optional<Instant> resetsAt;

    // The window rules every quota source shares: a used percentage outside
    // 0...100 (or not finite) gives no window, a reset time that is not a
    // positive finite number is dropped, and a window whose reset time is at or
    // before `now` has rolled over and gives no window.
    static std::optional<FuelWindow> fromUsage(
        std::optional<double> usedPercentage, std::optional<double> resetsAtUnixSeconds, Instant now);

    friend bool operator==(const FuelWindow&, const FuelWindow&) = default;
};

} // namespace meterly
