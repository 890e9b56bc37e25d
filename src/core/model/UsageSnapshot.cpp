#include "core/model/UsageSnapshot.h"

#include <algorithm>

namespace meterly {
namespace {

// Shorter kinds first; a kind's scopes in the order they were set, which is
// the order their provider ranks them (Pro before Flash).
bool before(const UsageWindow& a, WindowKind kind)
{
    return windowKindSeconds(a.kind) <= windowKindSeconds(kind);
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
    for (UsageWindow& held : windows) {
        if (held.kind == kind && held.scope == scope) {
            held.fuel = fuel;
            return;
        }
    }
    auto at
        = std::find_if(windows.begin(), windows.end(), [&](const UsageWindow& held) { return !before(held, kind); });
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

std::string windowWords(const UsageWindow& window)
{
    return (window.scope.empty() ? "" : window.scope + " ") + std::string(windowKindWords(window.kind));
}

std::string windowLabel(const UsageWindow& window)
{
    return (window.scope.empty() ? "" : window.scope + " ") + std::string(windowKindLabel(window.kind));
}

std::string windowSpoken(const UsageWindow& window)
{
    if (window.scope.empty())
        return std::string(windowKindSpoken(window.kind));
    // "Pro daily": the kind in lower case after the tier's name.
    return window.scope + " " + std::string(windowKindWords(window.kind));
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
