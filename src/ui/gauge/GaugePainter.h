#pragma once

#include "core/model/Provider.h"
#include "core/model/UsageState.h"
#include "core/settings/Preferences.h"
#include "core/time/Instant.h"
#include "ui/gauge/FuelPalette.h"

#include <QString>

#include <optional>

class QPainter;

namespace meterly {

class MarkImages;

// What one gauge draws: a provider's state in a palette, with the reset face
// shown to the degree `resetFace` (0 the remaining face, 1 the reset face).
struct GaugeContent {
    Provider provider = Provider::chatGPT;
    UsageState state = UsageState::loading();
    FuelPalette palette;
    double resetFace = 0;
    // The readouts show the fuel left, or the share used.
    FigureDisplay display = FigureDisplay::left;
};

inline constexpr double kGaugeSide = 270;
// A gauge's cell in the popover is as wide as the gauge; what stands under it
// (a caption, the charts) keeps kGaugeCellInset from each side.
inline constexpr int kGaugeCellWidth = static_cast<int>(kGaugeSide);
inline constexpr int kGaugeCellInset = 12;
inline constexpr int kGaugeCellInnerWidth = kGaugeCellWidth - 2 * kGaugeCellInset;

// The windows a provider's gauge draws: the inner ring is its shortest kind of
// window and the outer its next (five-hour and weekly). With one kind that the
// provider limits by tier (Gemini's day), the inner ring is the first tier and
// the outer the second (Pro, then Flash); with one kind otherwise (a month)
// the outer ring alone, showing the scope nearest to empty.
struct GaugeRings {
    bool paired = false;
    WindowKind innerKind = WindowKind::fiveHour;
    WindowKind outerKind = WindowKind::weekly;
    std::string innerScope;
    std::string outerScope;
    std::optional<FuelWindow> inner;
    std::optional<FuelWindow> outer;
};
GaugeRings gaugeRings(Provider provider, const UsageSnapshot* snapshot);

// Paints the gauge into the 270x270 square at the painter's origin. Nothing
// outside its rings, texts, mark and badges is painted.
void paintGauge(QPainter& painter, const GaugeContent& content, MarkImages& marks);

// The rounded remaining percentage (halves away from zero).
QString readoutNumber(double remaining);

// The texts of instants, in the user's locale and time zone.
QString timeOnlyText(Instant instant);
QString dayText(Instant instant);

// The accessibility label and value of a gauge.
QString gaugeAccessibilityLabel(Provider provider);
QString gaugeAccessibilityValue(Provider provider, const UsageState& state, Instant now = currentInstant(),
    FigureDisplay display = FigureDisplay::left);
// A reset as a person says it: "today at 15:03", "Monday at 13:00"; its
// day alone: "today", "Monday", "1 January".
QString spokenResetText(Instant instant, Instant now);
QString spokenDayText(Instant instant, Instant now);
// The value a screen reader reads as the gauge's figure: the lead window's
// rounded percentage, as a reader that truncates (Orca) says it too.
std::optional<double> gaugeAccessibilityCurrentValue(
    const UsageState& state, FigureDisplay display = FigureDisplay::left);

} // namespace meterly
