#include "core/settings/Preferences.h"

#include "core/model/Text.h"
#include "core/settings/SettingsFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace meterly {
namespace {

using json = nlohmann::json;

constexpr int kLeastRefresh = 30;
constexpr int kMostRefresh = 3600;

std::string inQuotes(std::string_view text)
{
    return "\"" + Text::plainLine(text, 80) + "\"";
}

std::vector<std::string> splitList(std::string_view text)
{
    std::vector<std::string> parts;
    while (true) {
        const std::size_t comma = text.find(',');
        std::string part(text.substr(0, comma));
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        parts.push_back(std::move(part));
        if (comma == std::string_view::npos)
            return parts;
        text.remove_prefix(comma + 1);
    }
}

std::optional<int> wholeNumber(std::string_view text)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Reads one key's value into `into`; the value as it is then written, or why
// it cannot be that key's.
Result<std::string, std::string> apply(const std::string& key, const std::string& value, Preferences& into)
{
    auto bad = [&](const std::string& expected) -> Result<std::string, std::string> {
        return failed(key + " takes " + expected + ", not " + inQuotes(value));
    };
    auto onOff = [&](bool& flag) -> Result<std::string, std::string> {
        if (value != "on" && value != "off")
            return bad("on or off");
        flag = value == "on";
        return value;
    };
    if (key == "display") {
        if (value != "left" && value != "used")
            return bad("left or used");
        into.display = value == "used" ? FigureDisplay::used : FigureDisplay::left;
        return value;
    }
    if (key == "warn-levels") {
        if (value == "off") {
            into.warnLevels.clear();
            return value;
        }
        std::vector<int> levels;
        for (const std::string& part : splitList(value)) {
            const std::optional<int> level = wholeNumber(part);
            if (!level || *level < 1 || *level > 99)
                return bad("percents left from 1 to 99, comma-separated (such as 30,10), or off");
            if (std::find(levels.begin(), levels.end(), *level) == levels.end())
                levels.push_back(*level);
        }
        std::sort(levels.rbegin(), levels.rend());
        into.warnLevels = levels;
        std::string written;
        for (int level : levels)
            written += (written.empty() ? "" : ",") + std::to_string(level);
        return written;
    }
    if (key == "runs-dry-warning")
        return onOff(into.runsDryWarning);
    if (key == "refresh") {
        const std::optional<int> seconds = wholeNumber(value);
        if (!seconds || *seconds < kLeastRefresh || *seconds > kMostRefresh)
            return bad("whole seconds from 30 to 3600");
        into.refreshSeconds = *seconds;
        return std::to_string(*seconds);
    }
    if (key == "icon-colour") {
        if (value == "auto")
            into.iconColour = Preferences::IconColour::automatic;
        else if (value == "light")
            into.iconColour = Preferences::IconColour::light;
        else if (value == "dark")
            into.iconColour = Preferences::IconColour::dark;
        else
            return bad("auto, light or dark");
        return value;
    }
    if (key == "hidden") {
        std::vector<std::string> hidden;
        if (!value.empty()) {
            for (const std::string& part : splitList(value)) {
                const std::size_t colon = part.find(':');
                const std::optional<Provider> provider = providerFromOption(part.substr(0, colon));
                if (!provider || (colon != std::string::npos && colon + 1 == part.size())
                    || Text::plainLine(part, 200) != part)
                    return bad("sources such as copilot or chatgpt:work (a provider of " + readProviderOptions("or")
                        + ", and an account's label), comma-separated, or nothing");
                if (std::find(hidden.begin(), hidden.end(), part) == hidden.end())
                    hidden.push_back(part);
            }
        }
        into.hidden = hidden;
        std::string written;
        for (const std::string& part : hidden)
            written += (written.empty() ? "" : ",") + part;
        return written;
    }
    if (key == "counts")
        return onOff(into.counts);
    return failed("there is no preference " + inQuotes(key) + " (" + preferenceKeyNames() + ")");
}

} // namespace

std::string countsText(const UsageCounts& counts, FigureDisplay display)
{
    auto whole = [](double value) { return std::to_string(static_cast<long long>(std::llround(value))); };
    const double shown = display == FigureDisplay::used ? counts.used : std::max(0.0, counts.entitled - counts.used);
    return whole(shown) + " of " + whole(counts.entitled) + " " + shownWord(display);
}

bool Preferences::hides(const Source& source) const
{
    const std::string provider = info(source.provider).option;
    for (const std::string& entry : hidden) {
        if (entry == provider)
            return true;
        const std::string label = source.isDefault() && source.account.label.empty() ? "" : accountName(source.account);
        if (!label.empty() && entry == provider + ":" + label)
            return true;
    }
    return false;
}

const std::vector<PreferenceKey>& preferenceKeys()
{
    static const std::vector<PreferenceKey> keys = {
        {"display", "left or used", "left", ""},
        {"warn-levels", "percents left, comma-separated, or off", "25,10", "METERLY_NOTIFY"},
        {"runs-dry-warning", "on or off", "on", "METERLY_NOTIFY"},
        {"refresh", "seconds, 30 to 3600", "60", ""},
        {"icon-colour", "auto, light or dark", "auto", "METERLY_TRAY_THEME"},
        {"hidden", "sources such as copilot or chatgpt:work, comma-separated", "", ""},
        {"counts", "on or off", "on", ""},
    };
    return keys;
}

std::string preferenceKeyNames()
{
    std::string names;
    for (const PreferenceKey& known : preferenceKeys())
        names += (names.empty() ? "" : ", ") + known.name;
    return names;
}

namespace PreferenceFile {

Result<std::string, std::string> check(const std::string& key, const std::string& value)
{
    Preferences scratch;
    return apply(key, value, scratch);
}

LoadedPreferences fromDocument(const json& document, const EnvironmentLookup& environment)
{
    LoadedPreferences loaded;
    for (const PreferenceKey& key : preferenceKeys()) {
        LoadedPreferences::Entry entry{key.name, key.defaultValue, "default"};
        auto found = document.is_object() ? document.find(key.name) : document.end();
        if (document.is_object() && found != document.end()) {
            std::string value;
            if (found->is_string())
                value = found->get<std::string>();
            else if (found->is_number_integer())
                value = std::to_string(found->get<long long>());
            else
                value = found->dump();
            auto applied = apply(key.name, value, loaded.values);
            if (applied) {
                entry.value = *applied;
                entry.origin = "file";
            } else {
                loaded.problems.push_back("settings.json: " + applied.error() + "; " + key.name + " is "
                    + (key.defaultValue.empty() ? "empty" : key.defaultValue));
            }
        }
        // What a variable says wins over the file, for as long as it is set.
        const char* variable = key.overriddenBy.empty() ? nullptr : environment(key.overriddenBy.c_str());
        const std::string set = variable ? Text::lowercased(variable) : "";
        if (key.overriddenBy == "METERLY_NOTIFY" && (set == "off" || set == "0" || set == "false" || set == "no")) {
            entry = {key.name, "off", key.overriddenBy};
            (void)apply(key.name, "off", loaded.values);
        } else if (key.overriddenBy == "METERLY_TRAY_THEME" && (set == "light" || set == "dark")) {
            // It names the panel: a dark panel has light rings.
            entry = {key.name, set == "dark" ? "light" : "dark", key.overriddenBy};
            (void)apply(key.name, entry.value, loaded.values);
        }
        loaded.entries.push_back(std::move(entry));
    }
    return loaded;
}

Result<std::string, std::string> set(const HostPaths& paths, const std::string& key, const std::string& value)
{
    auto checked = check(key, value);
    if (!checked)
        return checked;
    auto document = SettingsFile::read(paths);
    if (!document)
        return failed(document.error() + "; nothing changed");
    (*document)[key] = *checked;
    if (auto unwritten = SettingsFile::write(paths, *document))
        return failed(*unwritten);
    return *checked;
}

} // namespace PreferenceFile
} // namespace meterly
