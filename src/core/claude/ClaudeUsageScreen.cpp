/*
 * Turns the text of a Claude Code terminal screen into a State, and the usage figures on it into a
 * UsageSnapshot. classify decides what the screen shows and calls parse once the usage dialog
 * looks complete; parse cuts the text into trimmed lines and has section read the session and week
 * blocks. snapshot then turns those figures into remaining percentages, with resetDate making an
 * instant of the reset text. No screen is remembered between calls, and the current time and the
 * default zone come in as arguments.
 */
#include "core/claude/ClaudeUsageScreen.h"

#include "core/model/Text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <regex>
#include <vector>

namespace meterly::ClaudeUsageScreen {
namespace {

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps to the text's length, so a text shorter than the prefix compares unequal
    // instead of being read past its end.
    return text.substr(0, prefix.size()) == prefix;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of a Unicode space separator (or tab) encoded at `at`, else 0.
std::size_t spaceAt(std::string_view text, std::size_t at, bool lineBreaksToo)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    // `at` may equal the size but not exceed it, or this subtraction wraps around. The later
    // checks of `left` keep a separator cut off at the end of the text from being read past it.
    const std::size_t left = text.size() - at;
    if (left == 0)
        return 0;
    const unsigned char c = byte(0);
    if (c == ' ' || c == '\t')
        return 1;
    if (lineBreaksToo && (c == '\n' || c == '\r' || c == '\f'))
        return 1;
    if (c == 0xC2 && left >= 2 && byte(1) == 0xA0)
        return 2; // U+00A0
    if (c == 0xE1 && left >= 3 && byte(1) == 0x9A && byte(2) == 0x80)
        return 3; // U+1680
    if (c == 0xE2 && left >= 3) {
        const unsigned char b1 = byte(1);
        const unsigned char b2 = byte(2);
        if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xAF))
            return 3; // U+2000...U+200A, U+202F
        if (b1 == 0x80 && lineBreaksToo && (b2 == 0xA8 || b2 == 0xA9))
            return 3; // U+2028, U+2029
        if (b1 == 0x81 && b2 == 0x9F)
            return 3; // U+205F
    }
    if (c == 0xE3 && left >= 3 && byte(1) == 0x80 && byte(2) == 0x80)
        return 3; // U+3000
    return 0;
}

// Length of the space that ends exactly at `end`, else 0. UTF-8 is awkward to read backwards, so
// it steps back one, two, then three bytes and accepts a start only if the space found there has
// just that length.
std::size_t spaceBefore(std::string_view text, std::size_t end)
{
    for (std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        if (end >= length && spaceAt(text, end - length, false) == length)
            return length;
    }
    return 0;
}

// Strips Unicode spaces and tabs from both ends and returns a view into the same bytes, so the
// result lives only as long as the text behind `line`. A line of nothing but spaces gives an empty
// view.
std::string_view trimmed(std::string_view line)
{
    std::size_t begin = 0;
    while (std::size_t length = spaceAt(line, begin, false))
        begin += length;
    std::size_t end = line.size();
    while (end > begin) {
        const std::size_t length = spaceBefore(line, end);
        if (length == 0)
            break;
        end -= length;
    }
    return line.substr(begin, end - begin);
}

// The first match of (\d{1,3}(?:\.\d+)?)%\s*used, as a number.
std::optional<double> usedPercentage(std::string_view line)
{
    for (std::size_t start = 0; start < line.size(); ++start) {
        if (!isDigit(line[start]))
            continue;
        std::size_t digits = 0;
        while (digits < 3 && start + digits < line.size() && isDigit(line[start + digits]))
            ++digits;
        // \d{1,3} is greedy, but a shorter run cannot be followed by '%' or '.'
        // since a digit comes next; only the longest run can match here.
        std::size_t at = start + digits;
        if (at < line.size() && line[at] == '.') {
            std::size_t fraction = at + 1;
            while (fraction < line.size() && isDigit(line[fraction]))
                ++fraction;
            // The point counts only with a digit after it: "12.5%" moves `at` to the percent sign,
            // while "5.%" leaves it on the point and this start is rejected below.
            if (fraction > at + 1)
                at = fraction;
        }
        if (at >= line.size() || line[at] != '%')
            continue;
        std::size_t after = at + 1;
        while (std::size_t length = spaceAt(line, after, true))
            after += length;
        // A percentage not followed by "used" is passed over and the scan goes on, so "40% left,
        // 60% used" gives 60.
        if (line.substr(after, 4) != "used")
            continue;
        double value = 0;
        const auto [end, error] = std::from_chars(line.data() + start, line.data() + at, value);
        if (error == std::errc() && end == line.data() + at)
            return value;
    }
    return std::nullopt;
}

// What one block of the usage dialog yields; either part stays empty when its line is not found.
// `resets` is a copy, so it outlives the screen text.
struct Figures {
    std::optional<double> used;
    std::optional<std::string> resets;
};

// Reads the block under the first line that starts with `title`, looking at no more than three
// lines after it. Without such a line both figures stay empty.
Figures section(const std::vector<std::string_view>& lines, std::string_view title)
{
    Figures figures;
    const auto found
        = std::find_if(lines.begin(), lines.end(), [&](std::string_view line) { return startsWith(line, title); });
    if (found == lines.end())
        return figures;
    const auto first = found + 1;
    const auto last = lines.end() - first > 3 ? first + 3 : lines.end();
    for (auto it = first; it != last; ++it) {
        const std::string_view line = *it;
        // The next block's heading ends this one; otherwise a session block without a percentage
        // would take the week's.
        if (startsWith(line, "Current "))
            break;
        if (!figures.used)
            figures.used = usedPercentage(line);
        if (!figures.resets && startsWith(line, "Resets "))
            figures.resets = std::string(line.substr(7));
    }
    return figures;
}

constexpr std::array<std::string_view, 12> kMonths
    = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};

// The group's number, or nothing if the group took no part in the match or its text does not fit
// an int. Leading zeros are fine: "05" gives 5.
std::optional<int> integer(const std::ssub_match& match)
{
    if (!match.matched)
        return std::nullopt;
    int value = 0;
    const std::string text = match.str();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Seconds from 1970-01-01 00:00 to a wall-clock time, counted as if that clock ran on UTC. It is
// not an instant until TimeZone::instantOfLocal has converted it. February 30, 2025 counts as
// March 2.
std::int64_t localSeconds(int year, unsigned month, unsigned day, int hour, int minute)
{
    using namespace std::chrono;
    // Out-of-range days roll over into the next month, as a calendar does.
    const sys_days first = sys_days(std::chrono::year(year) / std::chrono::month(month) / 1);
    return (first.time_since_epoch().count() + static_cast<std::int64_t>(day) - 1) * 86400 + hour * 3600 + minute * 60;
}

} // namespace

// The order of the tests matters, since one screen can hold several of these phrases: the trust
// question and the sign-in texts win over usage blocks. `loading` makes ClaudeUsageProbe read on,
// so it is also the answer for a dialog that is only partly drawn.
State classify(std::string_view text)
{
    if (contains(text, "Yes, I trust this folder"))
        return State::of(State::Kind::trustPrompt);
    const std::string lower = Text::lowercased(text);
    if (contains(lower, "please run /login") || contains(lower, "not logged in")
        || contains(lower, "select login method"))
        return State::of(State::Kind::signInRequired);
    if (contains(text, "Current session") || contains(text, "Current week")) {
        // Figures may already stand on the screen while this notice shows; they are not taken
        // until it is gone.
        if (contains(text, "Refreshing usage") || contains(text, "Loading usage"))
            return State::of(State::Kind::loading);
        // Claude Code writes its footer as "esc to close"; any letter case counts.
        if (!contains(lower, "esc to close"))
            return State::of(State::Kind::loading);
        Reading reading = parse(text);
        // One percentage of the two is enough. With neither, the headings are there but their
        // figures are not, so the probe keeps reading.
        if (!reading.sessionUsed && !reading.weekUsed)
            return State::of(State::Kind::loading);
        return {State::Kind::usage, std::move(reading)};
    }
    if (contains(lower, "only available for subscription plans") || contains(lower, "/usage is only available")
        || contains(lower, "no usage limits to show"))
        return State::of(State::Kind::noPlanUsage);
    // The settings dialog's Usage tab (Claude Code 2.1.348 and later).
    if (contains(lower, "esc to close") && contains(lower, "estimated cost")) {
        if (contains(lower, "couldn't load usage data") || contains(lower, "couldn\u2019t load usage data"))
            return State::of(State::Kind::loadFailed);
        if (contains(lower, "loading usage"))
            return State::of(State::Kind::loading);
        if (contains(lower, "api usage billing"))
            return State::of(State::Kind::noPlanUsage);
        return State::of(State::Kind::sessionOnly);
    }
    return State::of(State::Kind::other);
}

// Leaves `observedAt` alone; ClaudeUsageProbe sets it when it accepts the reading. The week is
// taken from the "(all models)" block, so a week block with another heading is not mistaken for
// it.
Reading parse(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (true) {
        const std::size_t end = text.find('\n');
        lines.push_back(trimmed(text.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    const Figures session = section(lines, "Current session");
    const Figures week = section(lines, "Current week (all models)");
    Reading reading;
    reading.sessionUsed = session.used;
    reading.sessionResets = session.resets;
    reading.weekUsed = week.used;
    reading.weekResets = week.resets;
    return reading;
}

// The instant a reset text such as "Dec 19, 10:40am (UTC)" or "3pm" names, or nothing if it cannot
// be read. The match must begin at the first character, but text after it is ignored.
std::optional<Instant> resetDate(std::string_view text, Instant now, const TimeZone& defaultZone)
{
    // Claude Code writes a later day as "Dec 19, 10:40am (UTC)"; older versions
    // put "at" before the time. Both forms are read.
    static const std::regex pattern(
        R"(^(?:([A-Z][a-z]{2}) (\d{1,2})(?:,? (\d{4}))?,? (?:at )?)?(\d{1,2})(?::(\d{2}))?\s*(am|pm)(?:\s*\(([^)]+)\))?)",
        std::regex::ECMAScript | std::regex::icase | std::regex::optimize);
    // \s of the pattern, like the "% used" pattern's, takes every Unicode
    // space: current ICU puts U+202F before "AM"/"PM". The regular-expression
    // engine knows only ASCII ones, so the others become plain spaces first.
    std::string subject;
    // The match below keeps iterators into `subject`, so this string must stay alive and unchanged
    // while the groups are read.
    subject.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = spaceAt(text, at, true); length > 1) {
            subject += ' ';
            at += length;
        } else {
            subject += text[at++];
        }
    }
    std::smatch match;
    if (!std::regex_search(subject, match, pattern, std::regex_constants::match_continuous))
        return std::nullopt;

    std::optional<TimeZone> named;
    if (match[7].matched)
        named = TimeZone::named(match[7].str());
    // A zone in parentheses wins over the default; a name that TimeZone::named does not resolve
    // falls back to the default rather than failing.
    const TimeZone& zone = named ? *named : defaultZone;

    const std::optional<int> hour12 = integer(match[4]);
    if (!hour12 || *hour12 < 1 || *hour12 > 12)
        return std::nullopt;
    const int minute = integer(match[5]).value_or(0);
    const std::string meridiem = Text::lowercased(match[6].str());
    int hour = *hour12;
    // On the 12-hour clock 12 comes before 1: 3pm becomes 15 and 12pm stays 12, while 12am becomes
    // 0.
    if (meridiem == "pm" && hour != 12)
        hour += 12;
    if (meridiem == "am" && hour == 12)
        hour = 0;

    const double nowSeconds = unixSeconds(now);
    const auto nowWhole = static_cast<std::int64_t>(std::floor(nowSeconds));
    using namespace std::chrono;
    // The calendar day in the reset's zone, not in UTC: at 23:30 UTC in a zone one hour ahead it
    // is already tomorrow. The offset is added before rounding down to the day.
    const sys_days today = floor<days>(sys_seconds(seconds(nowWhole + zone.offsetAt(nowWhole))));
    const year_month_day date(today);

    if (match[1].matched && match[2].matched) {
        const std::string month = Text::lowercased(match[1].str());
        const auto position = std::find(kMonths.begin(), kMonths.end(), month);
        if (position == kMonths.end())
            return std::nullopt;
        const std::optional<int> day = integer(match[2]);
        if (!day)
            return std::nullopt;
        // Without a year, this year is tried and then the next: read on December 30, "Jan 2" is
        // long past this year, so next year's is taken. A written year is the only candidate.
        std::vector<int> years;
        if (std::optional<int> year = integer(match[3]))
            years.push_back(*year);
        else
            years = {static_cast<int>(date.year()), static_cast<int>(date.year()) + 1};
        for (int year : years) {
            const std::int64_t local = localSeconds(
                year, static_cast<unsigned>(position - kMonths.begin() + 1), static_cast<unsigned>(*day), hour, minute);
            const std::int64_t instant = zone.instantOfLocal(local);
            // The minute of grace keeps a reset that has only just passed from jumping ahead a
            // whole year. snapshot therefore has to expect a date slightly before `now`.
            if (static_cast<double>(instant) > nowSeconds - 60)
                return instantFromUnixSeconds(static_cast<double>(instant));
        }
        return std::nullopt;
    }

    const std::int64_t local = localSeconds(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), hour, minute);
    std::int64_t instant = zone.instantOfLocal(local);
    // A bare time means its next occurrence: at 15:00, "5pm" is today but "3pm" is tomorrow, as an
    // equal time counts as past.
    if (static_cast<double>(instant) <= nowSeconds)
        instant = zone.instantOfLocal(local + 86400); // the same wall-clock time a calendar day later
    return instantFromUnixSeconds(static_cast<double>(instant));
}

// Turns used percentages into remaining ones: 37.5 used becomes 62.5 left. The session and week
// windows are judged separately, so one can be absent while the other is present.
UsageSnapshot snapshot(const Reading& reading, Instant now, const TimeZone& zone)
{
    auto window = [&](const std::optional<double>& used, const std::optional<std::string>& resets) {
        std::optional<FuelWindow> result;
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // dropped along with values outside 0 to 100.
        if (!used || !(*used >= 0 && *used <= 100))
            return result;
        std::optional<Instant> resetsAt = resets ? resetDate(*resets, now, zone) : std::nullopt;
        if (resetsAt && unixSeconds(*resetsAt) <= 0)
            resetsAt.reset();
        // Once the reset has passed, the percentage belongs to a finished window, so the whole
        // window is left out. A reset text that is absent or unreadable only leaves the window
        // without a time.
        if (resetsAt && *resetsAt <= now)
            return result;
        result = FuelWindow{100 - *used, resetsAt};
        return result;
    };
    return UsageSnapshot{window(reading.sessionUsed, reading.sessionResets),
        window(reading.weekUsed, reading.weekResets), reading.observedAt, "Claude Code · /usage"};
}

} // namespace meterly::ClaudeUsageScreen
