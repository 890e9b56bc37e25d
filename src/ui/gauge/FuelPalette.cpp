#include "ui/gauge/FuelPalette.h"

#include <cmath>

namespace meterly {
namespace {

bool g_highContrast = false;

} // namespace

bool FuelPalette::desktopHighContrast()
{
    return g_highContrast;
}

void FuelPalette::setDesktopHighContrast(bool on)
{
    g_highContrast = on;
}

FuelPalette::Level FuelPalette::level(const std::optional<FuelWindow>& window)
{
    if (!window)
        return Level::normal;
    const double remaining = window->remaining;
    // Without the range check, -1 would pass the test for 10 or less and show as critical.
    if (std::isnan(remaining) || remaining < 0 || remaining > 100)
        return Level::normal;
    if (remaining <= 10)
        return Level::critical;
    if (remaining <= 25)
        return Level::low;
    return Level::normal;
}

QColor FuelPalette::tint(const std::optional<FuelWindow>& window, const QColor& fallback) const
{
    switch (level(window)) {
    case Level::critical: return pick({241, 126, 126}, {195, 49, 60}, {255, 138, 138}, {150, 10, 26});
    // Amber dark enough in the light appearance for its small captions (4.5:1).
    case Level::low: return pick({255, 214, 10}, {150, 105, 0}, {255, 220, 40}, {100, 66, 0});
    case Level::normal: break;
    }
    return fallback;
}

QColor FuelPalette::trackTint(const std::optional<FuelWindow>& window, const QColor& fallback) const
{
    switch (level(window)) {
    case Level::critical: return pick({75, 41, 44}, {251, 224, 224}, {96, 36, 40}, {250, 206, 206});
    case Level::low: return pick({74, 64, 19}, {255, 242, 191}, {86, 72, 10}, {250, 226, 150});
    case Level::normal: break;
    }
    return fallback;
}

} // namespace meterly
