#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// A time zone of the system's IANA database (the compiled files under
// /usr/share/zoneinfo): UTC offsets by instant, and the instant of a local
// wall-clock time. Reading the files ourselves keeps the light executable free
// of another shared library; the rules past the last listed transition come
// from the file's POSIX TZ footer.
class TimeZone {
public:
    static TimeZone utc();
    // A zone by IANA identifier ("Europe/Berlin"); nullopt when the database has none.
    static std::optional<TimeZone> named(
        std::string_view identifier, const std::filesystem::path& database = "/usr/share/zoneinfo");
    // The zone of this process: $TZ when it names a zone or is a POSIX rule
    // ("CET-1CEST,M3.5.0,M10.5.0/3"), else /etc/localtime, else UTC.
    static TimeZone current();
    // A zone given by a POSIX TZ rule alone; nullopt when it does not parse.
    static std::optional<TimeZone> fromRule(std::string_view rule);
    // From the bytes of a compiled zone file.
    static std::optional<TimeZone> fromTzif(std::string_view bytes, std::string identifier);

    const std::string& identifier() const { return m_identifier; }

    // Seconds east of UTC at the instant.
    std::int32_t offsetAt(std::int64_t unixSeconds) const;

    // The instant of a local time given as seconds since 1970-01-01 00:00 in
    // local wall-clock terms. A time repeated when clocks go back is taken at
    // its first occurrence; a time skipped when they go forward is moved
    // forward by the size of the gap.
    std::int64_t instantOfLocal(std::int64_t localSeconds) const;

private:
    struct Rule; // a POSIX TZ rule for the years past the table
    std::optional<std::int32_t> ruleOffsetAt(std::int64_t unixSeconds) const;

    std::string m_identifier;
    std::vector<std::int64_t> m_transitions; // instants, ascending
    std::vector<std::int32_t> m_offsets; // the offset from each transition on
    std::int32_t m_initialOffset = 0; // before the first transition
    // The footer's rule: standard and daylight offsets with the switch dates.
    struct Footer {
        std::int32_t standard = 0;
        std::optional<std::int32_t> daylight;
        // Mm.w.d/time for the start and end of daylight time.
        int startMonth = 0, startWeek = 0, startDay = 0;
        std::int32_t startTime = 7200;
        int endMonth = 0, endWeek = 0, endDay = 0;
        std::int32_t endTime = 7200;
    };
    std::optional<Footer> m_footer;

    static std::optional<Footer> parseFooter(std::string_view text);
    static std::int64_t transitionInYear(
        int year, int month, int week, int day, std::int32_t time, std::int32_t offsetBefore);
};

} // namespace meterly
