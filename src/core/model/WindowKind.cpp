#include "core/model/WindowKind.h"

namespace meterly {
namespace {

struct KindRow {
    WindowKind kind;
    std::string_view name;
    std::string_view words;
    std::string_view label;
    std::string_view spoken;
    double seconds;
    bool byDay;
};

constexpr KindRow kKinds[] = {
    {WindowKind::fiveHour, "fiveHour", "five-hour", "5-hour", "Five hour", 5 * 3600.0, false},
    {WindowKind::weekly, "weekly", "weekly", "weekly", "Weekly", 7 * 86400.0, false},
    {WindowKind::monthly, "monthly", "monthly", "monthly", "Monthly", 30 * 86400.0, true},
    {WindowKind::daily, "daily", "daily", "daily", "Daily", 86400.0, false},
};

const KindRow& row(WindowKind kind)
{
    for (const KindRow& entry : kKinds) {
        if (entry.kind == kind)
            return entry;
    }
    return kKinds[0];
}

} // namespace

std::string_view windowKindName(WindowKind kind)
{
    return row(kind).name;
}

// Exact match; an unknown name gives nullopt, with no fallback row.
std::optional<WindowKind> windowKindFromName(std::string_view name)
{
    for (const KindRow& entry : kKinds) {
        if (entry.name == name)
            return entry.kind;
    }
    return std::nullopt;
}

std::string_view windowKindWords(WindowKind kind)
{
    return row(kind).words;
}

std::string_view windowKindLabel(WindowKind kind)
{
    return row(kind).label;
}

std::string_view windowKindSpoken(WindowKind kind)
{
    return row(kind).spoken;
}

double windowKindSeconds(WindowKind kind)
{
    return row(kind).seconds;
}

bool windowKindResetsByDay(WindowKind kind)
{
    return row(kind).byDay;
}

} // namespace meterly
