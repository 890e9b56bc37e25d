#include "core/model/UsageSnapshot.h"

#include <algorithm>
#include <tuple>

namespace meterly {
namespace {

bool before(const UsageWindow& a, WindowKind kind, std::string_view scope)
{
    return std::tuple(windowKindSeconds(a.kind), std::string_view(a.scope))
        < std::tuple(windowKindSeconds(kind), scope);
}

} // namespace

UsageSnapshot::UsageSnapshot(std::optional<FuelWindow> fiveHourWindow, std::optional<FuelWindow> weeklyWindow,
    Instant observed, std::string from)
    : observedAt(observed)
    , source(std::move(from))
{
    if (fiveHourWindow)
        set(WindowKind::fiveHour, *fiveHourWindow);
    if (weeklyWindow)
        set(WindowKind::weekly, *weeklyWindow);
}

const UsageWindow* UsageSnapshot::find(WindowKind kind, std::string_view scope) const
{
    for (const UsageWindow& held : windows) {
        if (held.kind == kind && held.scope == scope)
            return &held;
    }
    return nullptr;
}

std::optional<FuelWindow> UsageSnapshot::window(WindowKind kind, std::string_view scope) const
{
    const UsageWindow* held = find(kind, scope);
    return held ? std::optional(held->fuel) : std::nullopt;
}

void UsageSnapshot::set(WindowKind kind, FuelWindow fuel, std::string scope)
{
    auto at = std::find_if(
        windows.begin(), windows.end(), [&](const UsageWindow& held) { return !before(held, kind, scope); });
    if (at != windows.end() && at->kind == kind && at->scope == scope)
        at->fuel = fuel;
    else
        windows.insert(at, UsageWindow{kind, std::move(scope), fuel});
}

const UsageWindow* UsageSnapshot::lead() const
{
    const UsageWindow* lead = nullptr;
    for (const UsageWindow& held : windows) {
        if (!lead)
            lead = &held;
        else if (held.kind == lead->kind && held.fuel.remaining < lead->fuel.remaining)
            lead = &held;
    }
    return lead;
}

const UsageWindow* UsageSnapshot::lowest() const
{
    const UsageWindow* lowest = nullptr;
    for (const UsageWindow& held : windows) {
        if (!lowest || held.fuel.remaining < lowest->fuel.remaining)
            lowest = &held;
    }
    return lowest;
}

} // namespace meterly
