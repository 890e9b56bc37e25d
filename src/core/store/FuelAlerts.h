#pragma once

#include "core/model/Pace.h"
#include "core/model/Source.h"
#include "core/model/UsageSnapshot.h"
#include "core/settings/Preferences.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace meterly {

// The warnings worth a desktop notification, each given once: a live window
// falling to each warning level, by default 25 % and 10 % (once per window and
// level; the next window, known by its later reset, starts over), and a
// five-hour tank that at its pace runs dry more than 15 minutes before its
// reset, or a monthly one more than a day before (once per window); the
// preferences choose the levels, the wording and whether the second is said.
// Remembered in memory only.
class FuelAlerts {
public:
    struct Alert {
        std::string summary;
        std::string body;
        bool critical = false;
        friend bool operator==(const Alert&, const Alert&) = default;
    };

    static constexpr Seconds kDryMargin{15 * 60};
    static constexpr Seconds kMonthlyDryMargin{86400};

    // The alerts due now for one live source's snapshot; the five-hour (or
    // monthly) pace is `recent` when given (from the record's recent rows),
    // else the window's average.
    std::vector<Alert> update(const Source& source, const UsageSnapshot& snapshot, Instant now, const TimeZone& zone,
        const std::optional<Pace>& recent = std::nullopt, const Preferences& preferences = {});

private:
    struct Window {
        Source source;
        WindowKind kind;
        std::string scope;
        friend auto operator<=>(const Window&, const Window&) = default;
    };
    struct Memory {
        std::optional<Instant> resetsAt;
        int level = 0; // how many of the levels were told
        bool dry = false;
    };
    Memory& memoryOf(const Window& window, const std::optional<Instant>& resetsAt);

    std::map<Window, Memory> m_memory;
};

} // namespace meterly
