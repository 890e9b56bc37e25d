// Meterly's own settings files of any shape: read as the tray reads them, a
// file never throws, every fault is one bounded line, and every value taken
// from the file checks again as the same value (what --preferences would write).
#include "core/settings/AccountSettings.h"
#include "core/settings/Preferences.h"
#include "core/settings/SettingsFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace meterly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = SettingsFile::parse(text);
    if (!document)
        return 0;
    const HostPaths paths{"/nonexistent-home"};
    const AccountSettings accounts = AccountSettings::fromDocument(paths, *document);
    const LoadedPreferences preferences
        = PreferenceFile::fromDocument(*document, [](const char*) -> const char* { return nullptr; });
    for (const auto* lines : {&accounts.problems, &preferences.problems}) {
        for (const std::string& line : *lines) {
            if (line.find('\n') != std::string::npos || line.size() > 4096)
                std::abort();
        }
    }
    for (const LoadedPreferences::Entry& entry : preferences.entries) {
        auto again = PreferenceFile::check(entry.key, entry.value);
        if (!again || *again != entry.value)
            std::abort();
    }
    return 0;
}
