#include "core/settings/Settings.h"

#include "core/settings/SettingsFile.h"

namespace meterly {

Settings Settings::load(const HostPaths& paths, const EnvironmentLookup& environment)
{
    Settings settings;
    auto document = SettingsFile::read(paths);
    if (!document)
        settings.problems.push_back(document.error());
    const nlohmann::json object = document ? *document : nlohmann::json::object();
    settings.accounts = AccountSettings::fromDocument(paths, object);
    settings.preferences = PreferenceFile::fromDocument(object, environment);
    for (const auto* lines : {&settings.accounts.problems, &settings.preferences.problems})
        settings.problems.insert(settings.problems.end(), lines->begin(), lines->end());
    return settings;
}

} // namespace meterly
