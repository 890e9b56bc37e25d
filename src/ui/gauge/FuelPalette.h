#pragma once

#include "core/model/FuelWindow.h"

#include <QColor>

#include <optional>

namespace meterly {

// The gauges' colours in the light and the dark appearance, with the warning
// colours for a window that runs low. Fixed values: no system accent colour.
struct FuelPalette {
    bool dark = false;

    QColor background() const { return pick({28, 28, 31}, {250, 250, 251}); }
    QColor primaryText() const { return pick({238, 238, 238}, {36, 37, 41}); }
    // At 4.5:1 on the background and on the card's fill.
    QColor secondaryText() const { return pick({153, 153, 153}, {100, 102, 110}); }
    QColor fiveHourColor() const { return pick({112, 213, 177}, {22, 137, 107}); }
    QColor weeklyColor() const { return pick({180, 154, 235}, {121, 85, 189}); }
    QColor fiveHourTrack() const { return pick({38, 60, 54}, {220, 238, 231}); }
    QColor weeklyTrack() const { return pick({57, 49, 71}, {234, 226, 245}); }
    QColor fiveHourLabel() const { return pick({160, 191, 180}, {62, 120, 104}); }
    QColor weeklyLabel() const { return pick({186, 173, 209}, {120, 99, 156}); }
    QColor handsColor() const { return pick({230, 230, 234}, {52, 52, 59}); }
    // The keyboard focus ring: at least 3:1 against the background.
    QColor focusRing() const { return pick({110, 168, 255}, {26, 95, 214}); }

    enum class Level { normal, low, critical };
    // critical: 0 <= remaining <= 10; low: 10 < remaining <= 25; anything
    // else, an absent window or a remaining outside 0...100 included, is normal.
    static Level level(const std::optional<FuelWindow>& window);

    QColor tint(const std::optional<FuelWindow>& window, const QColor& fallback) const;
    QColor trackTint(const std::optional<FuelWindow>& window, const QColor& fallback) const;

private:
    QColor pick(QColor darkColor, QColor lightColor) const { return dark ? darkColor : lightColor; }
};

} // namespace meterly
