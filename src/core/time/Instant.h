#pragma once

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

namespace meterly {

// An absolute instant with sub-second precision. Quota sources speak in
// seconds since 1970 and the cache in seconds since 2001, both as floating
// point, so a floating-point duration keeps them exact to the microsecond.
using Seconds = std::chrono::duration<double>;
using Instant = std::chrono::sys_time<Seconds>;

// Seconds between 1970-01-01 and 2001-01-01, both at 00:00:00 UTC.
inline constexpr double kReferenceEpochOffset = 978307200.0;

inline Instant instantFromUnixSeconds(double seconds)
{
    return Instant(Seconds(seconds));
}

inline double unixSeconds(Instant instant)
{
    return instant.time_since_epoch().count();
}

inline Instant instantFromReferenceSeconds(double seconds)
{
    return Instant(Seconds(seconds + kReferenceEpochOffset));
}

inline double referenceSeconds(Instant instant)
{
    return instant.time_since_epoch().count() - kReferenceEpochOffset;
}

inline Instant currentInstant()
{
    return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
}

// `instant` in UTC as strftime's `format` writes it, to the whole second.
inline std::string utcText(Instant instant, const char* format)
{
    const auto seconds = static_cast<std::time_t>(std::llround(unixSeconds(instant)));
    struct tm at { };
    ::gmtime_r(&seconds, &at);
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, format, &at));
}

} // namespace meterly
