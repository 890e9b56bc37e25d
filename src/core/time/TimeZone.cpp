#include "core/time/TimeZone.h"

#include "core/time/CivilDate.h"

#include "platform/FileIO.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace meterly {
namespace {

// Reads `size` bytes, most significant first; the caller must have checked that they exist.
// Four-byte values pass through a signed 32-bit type to keep their sign: FF FF F1 F0 is -3600, not
// 4294963696.
std::int64_t readBigEndian(std::string_view bytes, std::size_t at, int size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    if (size == 4)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
}

// Parses a POSIX TZ name (letters, or <...>) and returns the rest.
bool skipName(std::string_view& text)
{
    if (!text.empty() && text[0] == '<') {
        const std::size_t close = text.find('>');
        if (close == std::string_view::npos)
            return false;
        text.remove_prefix(close + 1);
        return true;
    }
    std::size_t length = 0;
    while (length < text.size()
        && ((text[length] >= 'A' && text[length] <= 'Z') || (text[length] >= 'a' && text[length] <= 'z')))
        ++length;
    // An unquoted name needs at least three letters. The bracketed form above has no such minimum
    // and may hold digits or signs, as in <+03>.
    if (length < 3)
        return false;
    text.remove_prefix(length);
    return true;
}

// [+-]hh[:mm[:ss]] as seconds; POSIX offsets count west, so callers negate.
bool parseTime(std::string_view& text, std::int32_t& seconds)
{
    int sign = 1;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        sign = text[0] == '-' ? -1 : 1;
        text.remove_prefix(1);
    }
    // Minutes and seconds that are left out stay zero, but a colon must be followed by a digit.
    std::int32_t parts[3] = {0, 0, 0};
    for (int part = 0; part < 3; ++part) {
        if (part > 0) {
            if (text.empty() || text[0] != ':')
                break;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        std::int32_t value = 0;
        while (digits < text.size() && digits < 3 && text[digits] >= '0' && text[digits] <= '9')
            value = value * 10 + (text[digits++] - '0');
        if (digits == 0)
            return false;
        parts[part] = value;
        text.remove_prefix(digits);
    }
    // The sign covers the whole value, so -3:30 is -12600 seconds, not -3 hours plus 30 minutes.
    seconds = sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
    return true;
}

bool parseRule(std::string_view& text, int& month, int& week, int& day, std::int32_t& time)
{
    // Only the Mm.w.d form: every zone of the database uses it.
    if (text.empty() || text[0] != 'M')
        return false;
    text.remove_prefix(1);
    int values[3];
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (text.empty() || text[0] != '.')
                return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        int value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
            value = value * 10 + (text[digits++] - '0');
        if (digits == 0)
            return false;
        values[i] = value;
        text.remove_prefix(digits);
    }
    month = values[0];
    week = values[1];
    day = values[2];
    if (month < 1 || month > 12 || week < 1 || week > 5 || day > 6)
        return false;
    // A rule without a time switches at 02:00 local. A slash replaces that with its own time,
    // which may be negative or beyond 24 hours.
    time = 7200;
    if (!text.empty() && text[0] == '/') {
        text.remove_prefix(1);
        if (!parseTime(text, time))
            return false;
    }
    return true;
}

} // namespace

TimeZone TimeZone::utc()
{
    // With no transitions and no rule, lookups fall through to the initial offset, which is zero
    // by default.
    TimeZone zone;
    zone.m_identifier = "UTC";
    return zone;
}

std::optional<TimeZone> TimeZone::named(std::string_view identifier, const std::filesystem::path& database)
{
    // An identifier names a file inside the database, never one outside it.
    if (identifier.empty() || identifier.front() == '/' || identifier.find("..") != std::string_view::npos
        || identifier.find('\0') != std::string_view::npos)
        return std::nullopt;
    const auto bytes = FileIO::readFile(database / std::string(identifier), 1 << 20);
    if (!bytes)
        return std::nullopt;
    return fromTzif(*bytes, std::string(identifier));
}

TimeZone TimeZone::current()
{
    if (const char* variable = std::getenv("TZ"); variable && *variable) {
        std::string_view name = variable;
        if (name.front() == ':')
            name.remove_prefix(1);
        if (name == "UTC" || name == "UTC0" || name == "GMT" || name == "GMT0")
            return utc();
        if (std::optional<TimeZone> zone = named(name))
            return *zone;
        if (std::optional<TimeZone> zone = fromRule(name))
            return *zone;
    }
    if (const auto bytes = FileIO::readFile("/etc/localtime", 1 << 20)) {
        std::error_code ignored;
        std::string name = std::filesystem::read_symlink("/etc/localtime", ignored).string();
        const std::size_t marker = name.find("zoneinfo/");
        name = marker == std::string::npos ? "localtime" : name.substr(marker + 9);
        if (std::optional<TimeZone> zone = fromTzif(*bytes, name))
            return *zone;
    }
    return utc();
}

std::optional<TimeZone> TimeZone::fromRule(std::string_view rule)
{
    std::optional<Footer> footer = parseFooter(rule);
    if (!footer)
        return std::nullopt;
    TimeZone zone;
    zone.m_identifier = std::string(rule);
    // The transition table stays empty, so the rule answers for every instant, past ones included.
    zone.m_initialOffset = footer->standard;
    zone.m_footer = footer;
    return zone;
}

std::optional<TimeZone> TimeZone::fromTzif(std::string_view bytes, std::string identifier)
{
    // Checks the 44-byte header at `at` and reads its six counts. Capping each count keeps the
    // size sums below small enough not to wrap, which the later bounds check relies on.
    auto header = [&](std::size_t at, std::int64_t counts[6]) {
        if (bytes.size() < at + 44 || bytes.substr(at, 4) != "TZif")
            return false;
        for (int i = 0; i < 6; ++i)
            counts[i] = readBigEndian(bytes, at + 20 + 4 * static_cast<std::size_t>(i), 4);
        return std::all_of(counts, counts + 6, [](std::int64_t c) { return c >= 0 && c < 100000; });
    };
    // counts: isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
    std::int64_t counts[6];
    if (!header(0, counts))
        return std::nullopt;
    const char version = bytes[4];
    std::size_t at = 0;
    int timeSize = 4;
    if (version >= '2') {
        // Skip the 32-bit block to the 64-bit one.
        const std::size_t skip = 44
            + static_cast<std::size_t>(
                counts[3] * 5 + counts[4] * 6 + counts[5] + counts[2] * 8 + counts[1] + counts[0]);
        at = skip;
        // The second block has its own header, so this overwrites the counts of the first; they
        // must not be used for its size after this point.
        if (!header(at, counts))
            return std::nullopt;
        timeSize = 8;
    }
    const auto timecnt = static_cast<std::size_t>(counts[3]);
    const auto typecnt = static_cast<std::size_t>(counts[4]);
    if (typecnt == 0)
        return std::nullopt;
    const std::size_t ts = static_cast<std::size_t>(timeSize);
    const std::size_t transitions = at + 44;
    const std::size_t indices = transitions + timecnt * ts;
    const std::size_t types = indices + timecnt;
    // Leap second records are a time of `ts` bytes plus a four-byte correction. They are counted
    // to find the end of the data but never applied to an offset.
    const std::size_t dataEnd = types + typecnt * 6 + static_cast<std::size_t>(counts[5])
        + static_cast<std::size_t>(counts[2]) * (ts + 4) + static_cast<std::size_t>(counts[1] + counts[0]);
    if (bytes.size() < dataEnd)
        return std::nullopt;

    TimeZone zone;
    zone.m_identifier = std::move(identifier);
    std::vector<std::int32_t> typeOffsets(typecnt);
    // Each type record takes six bytes, of which only the leading four, the UTC offset, are used.
    for (std::size_t i = 0; i < typecnt; ++i)
        typeOffsets[i] = static_cast<std::int32_t>(readBigEndian(bytes, types + i * 6, 4));
    zone.m_initialOffset = typeOffsets[0];
    for (std::size_t i = 0; i < timecnt; ++i) {
        const auto index = static_cast<unsigned char>(bytes[indices + i]);
        // The index comes from the file, so it must be checked before it selects an offset.
        if (index >= typecnt)
            return std::nullopt;
        zone.m_transitions.push_back(readBigEndian(bytes, transitions + i * ts, timeSize));
        zone.m_offsets.push_back(typeOffsets[index]);
    }
    // Lookups search this table by bisection, which needs ascending order; equal neighbours are
    // accepted.
    if (!std::is_sorted(zone.m_transitions.begin(), zone.m_transitions.end()))
        return std::nullopt;
    // The rule text stands between two line feeds after the data. If it is absent or doesn't
    // parse, the zone is still returned and its last offset holds for all later instants.
    if (version >= '2' && bytes.size() > dataEnd + 1 && bytes[dataEnd] == '\n') {
        const std::size_t close = bytes.find('\n', dataEnd + 1);
        if (close != std::string_view::npos)
            zone.m_footer = parseFooter(bytes.substr(dataEnd + 1, close - dataEnd - 1));
    }
    return zone;
}

std::optional<TimeZone::Footer> TimeZone::parseFooter(std::string_view text)
{
    // For CET-1CEST,M3.5.0,M10.5.0/3 the first number is -3600 west, so standard is 3600 and
    // daylight defaults to 7200. Daylight time then starts on the last Sunday of March at 02:00
    // and ends on the last Sunday of October at 03:00.
    Footer footer;
    std::int32_t west = 0;
    if (!skipName(text) || !parseTime(text, west))
        return std::nullopt;
    footer.standard = -west;
    if (text.empty())
        return footer;
    if (!skipName(text))
        return std::nullopt;
    std::int32_t daylight = footer.standard + 3600;
    if (!text.empty() && text[0] != ',') {
        if (!parseTime(text, west))
            return std::nullopt;
        daylight = -west;
    }
    if (text.empty() || text[0] != ',')
        return std::nullopt;
    text.remove_prefix(1);
    if (!parseRule(text, footer.startMonth, footer.startWeek, footer.startDay, footer.startTime))
        return std::nullopt;
    if (text.empty() || text[0] != ',')
        return std::nullopt;
    text.remove_prefix(1);
    if (!parseRule(text, footer.endMonth, footer.endWeek, footer.endDay, footer.endTime))
        return std::nullopt;
    // Set only once both dates have parsed; an empty value means standard time all year.
    footer.daylight = daylight;
    return footer;
}

std::int64_t TimeZone::transitionInYear(
    int year, int month, int week, int day, std::int32_t time, std::int32_t offsetBefore)
{
    // Day `day` (0 = Sunday) of week `week` (5 = last) of the month, at local `time`.
    const std::int64_t first = daysFromCivil(year, static_cast<unsigned>(month), 1);
    const int firstWeekday = static_cast<int>(((first % 7) + 11) % 7); // 1970-01-01 was a Thursday
    int dayOfMonth = 1 + (day - firstWeekday + 7) % 7 + (week - 1) * 7;
    const int lastDay = static_cast<int>(
        daysFromCivil(month == 12 ? year + 1 : year, static_cast<unsigned>(month == 12 ? 1 : month + 1), 1) - first);
    // Week 5 can overshoot the month. October 2024 begins on a Tuesday, so its last Sunday is
    // first computed as 1 + 5 + 28 = 34, then drops to 27.
    while (dayOfMonth > lastDay)
        dayOfMonth -= 7;
    // The switch time is read on the clock in force just before it. In the CET rule, 02:00 minus
    // one hour and 03:00 minus two hours both give 01:00 UTC.
    return (first + dayOfMonth - 1) * 86400 + time - offsetBefore;
}

std::optional<std::int32_t> TimeZone::ruleOffsetAt(std::int64_t unixSeconds) const
{
    if (!m_footer)
        return std::nullopt;
    const Footer& f = *m_footer;
    if (!f.daylight)
        return f.standard;
    using namespace std::chrono;
    // The year is taken from local standard time, since near New Year the UTC year can differ and
    // would select the wrong pair of switches.
    const auto days = floor<std::chrono::days>(sys_seconds(seconds(unixSeconds + f.standard)));
    const int year = static_cast<int>(year_month_day(days).year());
    const std::int64_t start = transitionInYear(year, f.startMonth, f.startWeek, f.startDay, f.startTime, f.standard);
    const std::int64_t end = transitionInYear(year, f.endMonth, f.endWeek, f.endDay, f.endTime, *f.daylight);
    // The start instant already has daylight time and the end instant no longer does. When the end
    // comes first in the year, daylight time covers everything outside the span between them.
    const bool daylight = start < end ? (unixSeconds >= start && unixSeconds < end)
                                      : !(unixSeconds >= end && unixSeconds < start); // southern hemisphere
    return daylight ? *f.daylight : f.standard;
}

std::int32_t TimeZone::offsetAt(std::int64_t unixSeconds) const
{
    if (m_transitions.empty() || unixSeconds < m_transitions.front())
        return m_transitions.empty() ? ruleOffsetAt(unixSeconds).value_or(m_initialOffset) : m_initialOffset;
    // From the last transition on, the rule takes precedence over the last table entry.
    if (unixSeconds >= m_transitions.back()) {
        if (std::optional<std::int32_t> rule = ruleOffsetAt(unixSeconds))
            return *rule;
        return m_offsets.back();
    }
    // Finds the first transition later than the instant; the one before it is in force, so an
    // instant equal to a transition gets the new offset. The checks above guarantee that there is
    // one before it.
    const auto next = std::upper_bound(m_transitions.begin(), m_transitions.end(), unixSeconds);
    return m_offsets[static_cast<std::size_t>(next - m_transitions.begin() - 1)];
}

std::int64_t TimeZone::instantOfLocal(std::int64_t localSeconds) const
{
    // The offsets in force a day either side cover every transition near the time.
    const std::int32_t before = offsetAt(localSeconds - 86400);
    const std::int32_t after = offsetAt(localSeconds + 86400);
    std::optional<std::int64_t> best;
    // An offset counts only if it is in force at the instant it produces. For Berlin on 2024-10-27
    // at 02:30, both 00:30 and 01:30 UTC pass, and the earlier wins. On 2024-03-31 at 02:30
    // neither passes, and the fallback gives 01:30 UTC, which is 03:30 local.
    for (std::int32_t offset : {before, after}) {
        const std::int64_t candidate = localSeconds - offset;
        if (offsetAt(candidate) == offset && (!best || candidate < *best))
            best = candidate;
    }
    if (best)
        return *best;
    // In a gap: read with the offset from before it, which lands after it.
    return localSeconds - before;
}

} // namespace meterly
