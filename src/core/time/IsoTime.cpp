/*
 * Turns an instant into UTC date and time text with integer arithmetic, after rounding to the
 * nearest second. The appending function does the work and keeps what the string already holds;
 * the returning one calls it on an empty string.
 */
#include "core/time/IsoTime.h"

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
    // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0, rest -1,
    // which becomes day -1, rest 86399, or 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Howard Hinnant's civil_from_days.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March here, which puts the leap day last; January and February therefore
    // belong to the next calendar year.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2);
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
    // The four-digit writer would cut 12345 to 2345, so such years are written unpadded.
    if (year < 0 || year > 9999) {
        at = std::to_chars(at, text + 12, year).ptr;
    } else {
        digits(year, 4);
    }
    *at++ = '-';
    digits(month, 2);
    *at++ = '-';
    digits(day, 2);
    *at++ = 'T';
    digits(rest / 3600, 2);
    *at++ = ':';
    digits(rest / 60 % 60, 2);
    *at++ = ':';
    digits(rest % 60, 2);
    *at++ = 'Z';
    out.append(text, at);
}

std::string isoTime(Instant instant)
{
    std::string text;
    appendIsoTime(text, instant);
    return text;
}

} // namespace meterly
