#pragma once

#include "core/model/Source.h"
#include "core/model/UsageSnapshot.h"
#include "platform/HostPaths.h"
#include "platform/Result.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace meterly {

// How a figure is read: the fuel left (the default) or the share used.
enum class FigureDisplay { left, used };

// The percentage a person reads of a window with `remaining` percent left.
inline double shownPercent(double remaining, FigureDisplay display)
{
    return display == FigureDisplay::used ? 100.0 - remaining : remaining;
}
// "left" or "used".
inline const char* shownWord(FigureDisplay display)
{
    return display == FigureDisplay::used ? "used" : "left";
}

// "123 of 300 left" (or "177 of 300 used"): the counts behind a percentage.
std::string countsText(const UsageCounts& counts, FigureDisplay display);

// The user's choices, kept in the settings file beside the accounts, each
// under its key as the command line writes it:
//
//   {"display": "used", "warn-levels": "30,10", "refresh": "120"}
//
// Without one, everything is as it has always been.
struct Preferences {
    FigureDisplay display = FigureDisplay::left;
    // Percents left that each warn once per window, highest first; none: off.
    std::vector<int> warnLevels = {25, 10};
    bool runsDryWarning = true;
    int refreshSeconds = 60;
    enum class IconColour { automatic, light, dark };
    IconColour iconColour = IconColour::automatic; // the rings' colour
    // Sources left out of what is shown: "copilot", "chatgpt:work" (a label).
    std::vector<std::string> hidden;
    bool counts = true;

    friend bool operator==(const Preferences&, const Preferences&) = default;

    // Whether `source` is among the hidden ones.
    bool hides(const Source& source) const;
};

// One key: its name, its values in words, its default as written.
struct PreferenceKey {
    std::string name;
    std::string values;
    std::string defaultValue;
    // The variable that, where set, overrides the file.
    std::string overriddenBy;
};
const std::vector<PreferenceKey>& preferenceKeys();
// "display, warn-levels, …": their names, for texts that list them.
std::string preferenceKeyNames();

// The preferences as read: each key's value as written and where it came from.
struct LoadedPreferences {
    Preferences values;
    struct Entry {
        std::string key;
        std::string value;
        std::string origin; // "default", "file" or the variable's name
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> entries;
    std::vector<std::string> problems;
};

using EnvironmentLookup = std::function<const char*(const char*)>;

namespace PreferenceFile {
// From the settings file's object (null for no file): a bad value is a
// problem line and its default. Variables that override a key are applied.
LoadedPreferences fromDocument(const nlohmann::json& document, const EnvironmentLookup& environment);
// Checks `value` for `key` and writes it into the settings file; one line on
// a bad key or value, or a file that cannot be read whole (nothing written).
Result<std::string, std::string> set(const HostPaths& paths, const std::string& key, const std::string& value);
// The value as it stands, or why it cannot be one of `key`'s.
Result<std::string, std::string> check(const std::string& key, const std::string& value);
} // namespace PreferenceFile

} // namespace meterly
