#include "cli/PreferencesMode.h"

#include "core/settings/Settings.h"
#include "core/settings/SettingsFile.h"

#include <algorithm>

namespace meterly {

int runPreferences(const std::vector<std::string>& operands, const std::optional<std::string>& format, Output& out,
    Output& err, const HostPaths& paths, const EnvironmentLookup& environment)
{
    if (!operands.empty()) {
        if (format) {
            err << "meterly: --preferences takes --format only to list them\n";
            return 1;
        }
        if (operands.size() != 2) {
            err << "meterly: --preferences takes a key and its value: --preferences KEY VALUE\n";
            return 1;
        }
        auto set = PreferenceFile::set(paths, operands[0], operands[1]);
        if (!set) {
            err << "meterly: " << set.error() << "\n";
            return 1;
        }
        out << operands[0] << " = " << (set->empty() ? "(none)" : *set) << "\n";
        // A variable still set wins over what was just written: say so.
        const Settings now = Settings::load(paths, environment);
        for (const LoadedPreferences::Entry& entry : now.preferences.entries) {
            if (entry.key == operands[0] && entry.origin != "file")
                err << "meterly: " << entry.origin << " overrides " << entry.key << " while it is set\n";
        }
        return 0;
    }
    const bool asJson = format == "json";
    if (format && !asJson && *format != "text") {
        err << "meterly: --preferences --format takes text or json\n";
        return 1;
    }
    const Settings settings = Settings::load(paths, environment);
    for (const std::string& problem : settings.problems)
        err << "meterly: " << problem << "\n";
    const auto& entries = settings.preferences.entries;
    if (asJson) {
        nlohmann::ordered_json keys = nlohmann::ordered_json::object();
        for (const auto& entry : entries)
            keys[entry.key] = {{"value", entry.value}, {"origin", entry.origin}};
        out << keys.dump(2) << "\n";
        return 0;
    }
    std::size_t width = 0;
    for (const auto& entry : entries)
        width = std::max(width, entry.key.size());
    for (const auto& entry : entries) {
        const std::string value = entry.value.empty() ? "(none)" : entry.value;
        out << entry.key << std::string(width - entry.key.size() + 2, ' ') << value
            << (entry.origin == "default" ? ""
                                          : "  (" + (entry.origin == "file" ? "set" : "from " + entry.origin) + ")")
            << "\n";
    }
    out << "in " << SettingsFile::location(paths).string() << "\n";
    return 0;
}

} // namespace meterly
