#pragma once

#include <cstdlib>
#include <ctime>

namespace meterly::test {

// What every test runs in: a UTF-8 C locale, UTC, and Qt without a display.
inline void useTestEnvironment()
{
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::tzset();
}

} // namespace meterly::test
