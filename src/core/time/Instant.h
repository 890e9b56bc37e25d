#pragma once

#include <chrono>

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

} // namespace meterly
