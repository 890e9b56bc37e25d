#pragma once

#include <optional>
#include <string_view>

namespace meterly {

// The kinds of quota window. The numbers are kept in the usage history: a new
// kind takes a new number at the end.
enum class WindowKind { fiveHour, weekly, monthly, daily };

inline constexpr WindowKind kAllWindowKinds[]
    = {WindowKind::fiveHour, WindowKind::weekly, WindowKind::monthly, WindowKind::daily};

// "fiveHour", "weekly", "monthly", "daily": the machine-readable name.
std::string_view windowKindName(WindowKind kind);
std::optional<WindowKind> windowKindFromName(std::string_view name);
// "five-hour", "weekly", "monthly", "daily": the name in sentences.
std::string_view windowKindWords(WindowKind kind);
// "5-hour", "weekly", "monthly", "daily": the short name in the menu and gauge
// captions (upper-cased there).
std::string_view windowKindLabel(WindowKind kind);
// "Five hour", "Weekly", "Monthly", "Daily": the name a screen reader speaks.
std::string_view windowKindSpoken(WindowKind kind);
// How long the window runs, about: what orders windows shortest first.
double windowKindSeconds(WindowKind kind);
// Whether its reset is told by the day alone: a month away, the hour says
// nothing.
bool windowKindResetsByDay(WindowKind kind);

} // namespace meterly
