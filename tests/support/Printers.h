/*
 * Writes a state's kind, summary and, if it has one, its snapshot in one line. GoogleTest finds
 * PrintTo by argument-dependent lookup, so it has to stay in the namespace of UsageState.
 */
#pragma once

#include "core/model/UsageState.h"

#include <ostream>

namespace meterly {

// Readable failure messages for states in test assertions.
inline void PrintTo(const UsageState& state, std::ostream* out)
{
    *out << "UsageState(" << static_cast<int>(state.kind()) << ", \"" << state.summary() << "\"";
    if (const UsageSnapshot* snapshot = state.snapshot()) {
        // A window with 42 remaining prints as "42%@" and the reset's Unix seconds, or -1 without
        // a reset time.
        auto window = [out](const char* name, const std::optional<FuelWindow>& w) {
            *out << ", " << name << "=";
            if (!w)
                *out << "none";
            else
                *out << w->remaining << "%@" << (w->resetsAt ? unixSeconds(*w->resetsAt) : -1);
        };
        window("fiveHour", snapshot->fiveHour);
        window("weekly", snapshot->weekly);
        *out << ", observedAt=" << unixSeconds(snapshot->observedAt);
    }
    *out << ")";
}

} // namespace meterly
