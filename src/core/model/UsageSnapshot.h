#pragma once

#include "core/model/FuelWindow.h"
#include "core/model/WindowKind.h"
#include "core/time/Instant.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// The amounts behind a percentage, where a provider reports them
// (Copilot's premium requests): how many were used of how many.
struct UsageCounts {
    double used = 0;
    double entitled = 0;
    friend bool operator==(const UsageCounts&, const UsageCounts&) = default;
};

// One window of a snapshot: its kind, the model or tier it limits where a
// provider limits them apart ("Pro", "Flash"; empty for the whole quota), its
// fuel, and the counts behind it where there are any.
struct UsageWindow {
    WindowKind kind = WindowKind::fiveHour;
    std::string scope;
    FuelWindow fuel;
    std::optional<UsageCounts> counts = {};

    friend bool operator==(const UsageWindow&, const UsageWindow&) = default;
};

// A window's names, its scope first where it has one: "Pro daily" or
// "five-hour" in sentences, "Pro daily" or "5-hour" in the menu, "Pro daily"
// or "Five hour" for a screen reader.
std::string windowWords(const UsageWindow& window);
std::string windowLabel(const UsageWindow& window);
std::string windowSpoken(const UsageWindow& window);

// A source's windows as observed at one moment, shortest first (a kind's
// scopes in the order they were set): five-hour and weekly for ChatGPT and
// Claude, monthly for Copilot, a day for each of Gemini's tiers.
struct UsageSnapshot {
    std::vector<UsageWindow> windows;
    Instant observedAt{};
    std::string source;
    // Who the figures are of, when the tool says without a token: the
    // account's email or login. Names an account that has no label.
    std::string who = {};
    static constexpr std::size_t kWhoLimit = 120; // characters
    // The tool answered from a record of its own, taken at `observedAt`,
    // rather than asking its service for this read (the Copilot CLI's).
    bool fromToolsRecord = false;

    UsageSnapshot() = default;
    // The five-hour and weekly pair most providers report.
    UsageSnapshot(std::optional<FuelWindow> fiveHourWindow, std::optional<FuelWindow> weeklyWindow, Instant observed,
        std::string from);

    bool hasWindows() const { return !windows.empty(); }

    // The window of a kind and scope, if the snapshot has it.
    const UsageWindow* find(WindowKind kind, std::string_view scope = {}) const;
    std::optional<FuelWindow> window(WindowKind kind, std::string_view scope = {}) const;
    std::optional<FuelWindow> fiveHour() const { return window(WindowKind::fiveHour); }
    std::optional<FuelWindow> weekly() const { return window(WindowKind::weekly); }
    std::optional<FuelWindow> monthly() const { return window(WindowKind::monthly); }

    // Puts the window in its place in the list, replacing one of the same kind
    // and scope.
    void set(WindowKind kind, FuelWindow fuel, std::string scope = {});
    // Drops the windows `drop` says yes to.
    template <class Predicate> void removeIf(Predicate drop) { std::erase_if(windows, drop); }

    // The window the source leads with, everywhere one figure stands for it
    // (the gauge's first readout, the icon, the status bar text, a screen
    // reader's value): the shortest kind it has, and of several scopes of that
    // kind the one nearest to empty. None without windows.
    const UsageWindow* lead() const;
    // The window nearest to empty, whatever its kind.
    const UsageWindow* lowest() const;

    friend bool operator==(const UsageSnapshot&, const UsageSnapshot&) = default;
};

} // namespace meterly
