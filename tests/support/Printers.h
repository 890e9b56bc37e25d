#pragma once

#include "core/model/UsageState.h"

#include <ostream>

namespace meterly {

// Readable failure messages for states in test assertions.
inline void PrintTo(const UsageState& state, std::ostream* out)
{
    *out << "UsageState(" << static_cast<int>(state.kind()) << ", \"" << state.summary() << "\"";
    if (const UsageSnapshot* snapshot = state.snapshot()) {
        for (const UsageWindow& w : snapshot->windows)
            *out << ", " << windowKindName(w.kind) << (w.scope.empty() ? "" : ":" + w.scope) << "=" << w.fuel.remaining
                 << "%@" << (w.fuel.resetsAt ? unixSeconds(*w.fuel.resetsAt) : -1);
        *out << ", observedAt=" << unixSeconds(snapshot->observedAt);
    }
    *out << ")";
}

} // namespace meterly
