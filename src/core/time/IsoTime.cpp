#include "core/time/IsoTime.h"

#include "core/time/CivilDate.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace meterly {

// "2026-12-16T05:46:40Z". Written by hand rather than through gmtime and
// strftime: an export writes two for each of up to millions of rows.
void appendIsoTime(std::string& out, Instant instant)
{
    const std::int64_t seconds = std::llround(unixSeconds(instant));
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const CivilDate date = civilFromDays(days);
    const std::int64_t year = date.year;
    char text[40];
    char* at = text;
    const auto digits = [&at](std::int64_t value, int width) {
        char* end = at + width;
        for (char* p = end - 1; p >= at; --p) {
            *p = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        at = end;
    };
    if (year < 0 || year > 9999) {
        at = std::to_chars(at, text + 12, year).ptr;
    } else {
        digits(year, 4);
    }
    *at++ = '-';
    digits(date.month, 2);
    *at++ = '-';
    digits(date.day, 2);
    *at++ = 'T';
    digits(rest / 3600, 2);
    *at++ = ':';
    digits(rest / 60 % 60, 2);
    *at++ = ':';
    digits(rest % 60, 2);
    *at++ = 'Z';
    out.append(text, at);
}

namespace {

bool readDigits(std::string_view& text, std::size_t count, unsigned& out)
{
    if (text.size() < count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    std::from_chars(text.data(), text.data() + count, out);
    text.remove_prefix(count);
    return true;
}

bool take(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

std::optional<Instant> parseUtcIsoTime(std::string_view text)
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 4, year) || !take(text, '-') || !readDigits(text, 2, month) || !take(text, '-')
        || !readDigits(text, 2, day))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return std::nullopt;
    double fraction = 0;
    if (!text.empty()) {
        if (!take(text, 'T') || !readDigits(text, 2, hour) || !take(text, ':') || !readDigits(text, 2, minute)
            || !take(text, ':') || !readDigits(text, 2, second) || hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        if (take(text, '.')) {
            double scale = 0.1;
            std::size_t digits = 0;
            while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
                fraction += (text.front() - '0') * scale;
                scale /= 10;
                text.remove_prefix(1);
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
        }
        // Only UTC: a local offset would need the zone the writer meant.
        if (take(text, 'Z') ? !text.empty() : text != "+00:00" && text != "-00:00")
            return std::nullopt;
    }
    const double seconds = static_cast<double>(daysFromCivil(year, month, day)) * 86400.0 + hour * 3600.0
        + minute * 60.0 + second + fraction;
    return instantFromUnixSeconds(seconds);
}

std::string isoTime(Instant instant)
{
    std::string text;
    appendIsoTime(text, instant);
    return text;
}

} // namespace meterly
