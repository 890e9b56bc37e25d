/*
 * Runs Claude Code's usage probe once and prints its outcome as one line of text.
 * runClaudeUsageProbe finds the tool, times the probe and hands the outcome to probeLine, which
 * builds the line from usedText and resetText. These two take their words and decimal sign from
 * one shared locale object, so the process's own locale is never changed.
 */
#include "cli/UsageProbeMode.h"

#include "core/tools/ToolLocator.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace meterly {
namespace {

// The user's locale (from the environment) for this mode's texts only.
class UserLocale {
public:
    UserLocale()
    {
        // An environment that names an unknown locale makes newlocale return null, and the "C"
        // locale then stands in.
        m_locale = ::newlocale(LC_ALL_MASK, "", nullptr);
        if (!m_locale)
            m_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    }
    ~UserLocale()
    {
        if (m_locale)
            ::freelocale(m_locale);
    }
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

    std::string info(nl_item item) const { return m_locale ? ::nl_langinfo_l(item, m_locale) : ""; }
    std::string format(const char* pattern, const struct tm& time) const
    {
        char buffer[128];
        // strftime_l returns 0 when the text does not fit, and the buffer's contents are then
        // unspecified; building the string from the length gives an empty text instead of reading
        // them.
        const std::size_t length = m_locale ? ::strftime_l(buffer, sizeof buffer, pattern, &time, m_locale) : 0;
        return std::string(buffer, length);
    }

private:
    locale_t m_locale = nullptr;
};

const UserLocale& userLocale()
{
    // Built at the first call and kept until the process ends.
    static const UserLocale locale;
    return locale;
}

} // namespace

std::string usedText(std::optional<double> percentage)
{
    if (!percentage)
        return "-";
    // Up to three fraction digits, none when the number is whole.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", *percentage);
    std::string number = buffer;
    const std::size_t point = number.find('.');
    if (point != std::string::npos) {
        // The point stops the stripping, so 100 goes from "100.000" to "100." to "100" and keeps
        // its own zeros. 12.5 goes from "12.500" to "12.5", and then gets the locale's sign, as in
        // "12,5".
        while (number.back() == '0')
            number.pop_back();
        if (number.back() == '.')
            number.pop_back();
        else
            number.replace(point, 1, userLocale().info(RADIXCHAR));
    }
    return number + "% used";
}

std::string resetText(const std::optional<std::string>& reset, Instant now, const TimeZone& zone)
{
    if (!reset)
        return "-";
    // A reset text that resetDate cannot turn into an instant shows as "-", the same as a missing
    // one.
    const std::optional<Instant> instant = ClaudeUsageScreen::resetDate(*reset, now, zone);
    if (!instant)
        return "-";
    const auto seconds = static_cast<std::int64_t>(std::floor(unixSeconds(*instant)));
    // Adding the zone's offset first makes gmtime_r yield local wall-clock fields. The offset is
    // the one in force at the reset, not now, so a clock change in between is accounted for.
    const std::time_t local = static_cast<std::time_t>(seconds + zone.offsetAt(seconds));
    struct tm time { };
    ::gmtime_r(&local, &time);
    // An abbreviated date and a short time, in the locale's words.
    const UserLocale& locale = userLocale();
    // Locales that use the 24-hour clock may leave the AM text empty; "%p" would print nothing
    // there and the hour would be ambiguous.
    const bool twelveHour = !locale.info(AM_STR).empty();
    return locale.format("%b %-d, %Y", time) + ", " + locale.format(twelveHour ? "%-I:%M %p" : "%H:%M", time);
}

std::string probeLine(
    const ClaudeUsageProbe::Outcome& outcome, double elapsedSeconds, Instant now, const TimeZone& zone)
{
    char elapsed[64];
    std::snprintf(elapsed, sizeof elapsed, "%.1fs", elapsedSeconds);
    if (outcome.kind != ClaudeUsageProbe::Outcome::Kind::usage)
        return std::string(ClaudeUsageProbe::caseName(outcome.kind)) + " · " + elapsed;
    const auto& reading = outcome.reading;
    return "session " + usedText(reading.sessionUsed) + " resets " + resetText(reading.sessionResets, now, zone)
        + " · week " + usedText(reading.weekUsed) + " resets " + resetText(reading.weekResets, now, zone) + " · "
        + elapsed;
}

int runClaudeUsageProbe(Output& out, Output& err, const HostPaths& paths)
{
    const ToolLocation location = ToolLocator::locate(toolOf(Provider::claude), paths);
    if (const std::optional<std::string> problem = ToolLocator::launchProblem(location)) {
        out << *problem << "\n";
        return 1;
    }
    if (!location.path) {
        out << "Claude Code not found\n";
        return 1;
    }
    ClaudeUsageProbe probe;
    probe.executable = location.path;
    // A steady clock, so that setting the system time during the probe does not distort the
    // duration.
    const auto start = std::chrono::steady_clock::now();
    probe.workingDirectory = ClaudeUsageProbe::defaultWorkingDirectory(paths);
    probe.debugScreen = [&err](const std::string& text) {
        err << "---- screen ----\n" << text << "\n----------------\n";
        err.flush();
    };
    const ClaudeUsageProbe::Outcome outcome = probe.run();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out << probeLine(outcome, elapsed, currentInstant(), TimeZone::current()) << "\n";
    // Status 0 means that the probe ran, whatever its outcome; 1 is kept for a tool that cannot be
    // started or found.
    return 0;
}

} // namespace meterly
