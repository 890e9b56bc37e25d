#pragma once

#include "core/model/FuelWindow.h"
#include "core/time/Instant.h"

#include <optional>
#include <string>

namespace meterly {

// A provider's two windows as observed at one moment.
struct UsageSnapshot {
    std::optional<FuelWindow> fiveHour;
    std::optional<FuelWindow> weekly;
    Instant observedAt{};
    std::string source;

    bool hasWindows() const { return fiveHour.has_value() || weekly.has_value(); }

    friend bool operator==(const UsageSnapshot&, const UsageSnapshot&) = default;
};

} // namespace meterly
