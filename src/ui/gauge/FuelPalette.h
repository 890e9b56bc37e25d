#pragma once

#include "core/model/FuelWindow.h"

#include <QColor>

#include <optional>

namespace meterly {

// The gauges' colours in the light and the dark appearance, with the warning
// colours for a window that runs low, and a high-contrast variant of each for
// a desktop that asks for it (black or white ground, every text at 7:1).
// Fixed values: no system accent colour.
struct FuelPalette {
    bool dark = false;
    bool highContrast = desktopHighContrast();

    // What the desktop last said of contrast, for every palette made after
    // (the GUI thread's: DesktopAppearance's owner sets it).
    static bool desktopHighContrast();
    static void setDesktopHighContrast(bool on);

    QColor background() const { return pick({28, 28, 31}, {250, 250, 251}, {0, 0, 0}, {255, 255, 255}); }
    QColor primaryText() const { return pick({238, 238, 238}, {36, 37, 41}, {255, 255, 255}, {0, 0, 0}); }
    // At 4.5:1 on the background and on the card's fill.
    QColor secondaryText() const { return pick({153, 153, 153}, {100, 102, 110}, {214, 214, 214}, {36, 36, 40}); }
    QColor fiveHourColor() const { return pick({112, 213, 177}, {22, 137, 107}, {80, 235, 185}, {0, 84, 64}); }
    QColor weeklyColor() const { return pick({180, 154, 235}, {121, 85, 189}, {196, 168, 255}, {82, 36, 156}); }
    QColor fiveHourTrack() const { return pick({38, 60, 54}, {220, 238, 231}, {28, 78, 64}, {186, 226, 212}); }
    QColor weeklyTrack() const { return pick({57, 49, 71}, {234, 226, 245}, {62, 46, 96}, {218, 204, 244}); }
    QColor fiveHourLabel() const { return pick({160, 191, 180}, {62, 120, 104}, {80, 235, 185}, {0, 84, 64}); }
    QColor weeklyLabel() const { return pick({186, 173, 209}, {120, 99, 156}, {196, 168, 255}, {82, 36, 156}); }
    QColor handsColor() const { return pick({230, 230, 234}, {52, 52, 59}, {255, 255, 255}, {0, 0, 0}); }
    // The keyboard focus ring: at least 3:1 against the background.
    QColor focusRing() const { return pick({110, 168, 255}, {26, 95, 214}, {255, 214, 0}, {0, 64, 200}); }

    enum class Level { normal, low, critical };
    // critical: 0 <= remaining <= 10; low: 10 < remaining <= 25; anything
    // else, an absent window or a remaining outside 0...100 included, is normal.
    static Level level(const std::optional<FuelWindow>& window);

    QColor tint(const std::optional<FuelWindow>& window, const QColor& fallback) const;
    QColor trackTint(const std::optional<FuelWindow>& window, const QColor& fallback) const;

private:
    QColor pick(QColor darkColor, QColor lightColor, QColor highDark, QColor highLight) const
    {
        if (highContrast)
            return dark ? highDark : highLight;
        return dark ? darkColor : lightColor;
    }
};

} // namespace meterly
