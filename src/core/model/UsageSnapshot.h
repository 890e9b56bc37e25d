#pragma once

#include "core/model/FuelWindow.h"
#include "core/model/WindowKind.h"
#include "core/time/Instant.h"

#include <array>
#include <optional>
#include <string>

namespace meterly {

// A provider's windows as observed at one moment: five-hour and weekly for
// ChatGPT and Claude, monthly for Copilot.
struct UsageSnapshot {
    std::optional<FuelWindow> fiveHour;
    std::optional<FuelWindow> weekly;
    Instant observedAt{};
    std::string source;
    std::optional<FuelWindow> monthly = {};

    bool hasWindows() const { return fiveHour.has_value() || weekly.has_value() || monthly.has_value(); }
    // The three, shortest first, for code that treats every window alike.
    std::array<const std::optional<FuelWindow>*, 3> windows() const { return {&fiveHour, &weekly, &monthly}; }
    std::array<std::optional<FuelWindow>*, 3> windows() { return {&fiveHour, &weekly, &monthly}; }

    // The window of a kind, by its kind.
    const std::optional<FuelWindow>* slot(WindowKind kind) const
    {
        switch (kind) {
        case WindowKind::fiveHour: return &fiveHour;
        case WindowKind::weekly: return &weekly;
        case WindowKind::monthly: return &monthly;
        case WindowKind::daily: break;
        }
        return nullptr;
    }
    void set(WindowKind kind, FuelWindow window)
    {
        if (auto* held = const_cast<std::optional<FuelWindow>*>(slot(kind)))
            *held = window;
    }

    friend bool operator==(const UsageSnapshot&, const UsageSnapshot&) = default;
};

} // namespace meterly
