#pragma once

#include <cstdlib>
#include <ctime>
#include <initializer_list>

namespace meterly::test {

// What every test runs in: a UTF-8 C locale, UTC, Qt without a display, and
// Meterly's folders and the tools' account folders under each test's own home
// (never the user's).
inline void useTestEnvironment()
{
    for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "COPILOT_HOME",
             "GEMINI_CLI_HOME", "CODE_ASSIST_ENDPOINT", "GOOGLE_CLOUD_PROJECT", "GEMINI_FORCE_ENCRYPTED_FILE_STORAGE"})
        ::unsetenv(variable);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("TZ", "UTC", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::tzset();
}

} // namespace meterly::test
