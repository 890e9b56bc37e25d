/*
 * Keeps the names and lengths of the window kinds in one table, which the lookups by kind and by
 * name both search.
 */
#include "core/model/WindowKind.h"

namespace meterly {
namespace {

struct KindRow {
    WindowKind kind;
    std::string_view name;
    std::string_view words;
    double seconds;
};

// A new kind needs its row here, or the lookups by kind answer with the five-hour row. Month
// lengths vary; 30 days stands for them.
constexpr KindRow kKinds[] = {
    {WindowKind::fiveHour, "fiveHour", "five-hour", 5 * 3600.0},
    {WindowKind::weekly, "weekly", "weekly", 7 * 86400.0},
    {WindowKind::monthly, "monthly", "monthly", 30 * 86400.0},
    {WindowKind::daily, "daily", "daily", 86400.0},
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

double windowKindSeconds(WindowKind kind)
{
    return row(kind).seconds;
}

} // namespace meterly
