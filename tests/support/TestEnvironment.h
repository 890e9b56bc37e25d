#pragma once

#include <cstdlib>
#include <ctime>

namespace meterly::test {

// What every test runs in: a UTF-8 C locale, UTC, Qt without a display, and
// Meterly's folder under each test's own home (never the user's data home).
inline void useTestEnvironment()
{
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::tzset();
}

} // namespace meterly::test
