#include "cli/StatusBarMode.h"

#include "core/history/RecentPace.h"
#include "core/model/Pace.h"
#include "core/store/Executor.h"
#include "platform/ChildProcess.h"
#include "platform/Memory.h"
#include "platform/Posix.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace meterly {
namespace {

constexpr int kRefreshSeconds = 60;
constexpr int kShortestInterval = 10;
// A refresh whose reads all end within this gives one line; past it, each
// reading shows as it arrives, so that ChatGPT's line does not wait for a
// Claude Code probe that takes half a minute (a bar shows the last line).
constexpr std::chrono::milliseconds kPartialLineAfter{1'000};

std::string percentText(double remaining)
{
    return std::to_string(static_cast<long long>(std::round(remaining))) + "%";
}

// "five-hour 34%, resets 14:05"; "monthly 41% · 123 of 300 left, resets
// Jan 1"; the share used instead where the preferences say so.
std::string windowText(const UsageWindow& window, Instant now, const TimeZone& zone, const Preferences& preferences)
{
    std::string text
        = windowWords(window) + " " + percentText(shownPercent(window.fuel.remaining, preferences.display));
    if (preferences.counts && window.counts)
        text += " · " + countsText(*window.counts, preferences.display);
    else if (preferences.display == FigureDisplay::used)
        text += " used";
    if (const std::optional<Instant>& at = window.fuel.resetsAt)
        text += ", resets " + (windowKindResetsByDay(window.kind) ? dayText(*at, zone) : clockText(*at, now, zone));
    return text;
}

// Waybar reads its text and tooltip as Pango markup.
std::string markupEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::vector<StatusBarEntry> statusBarEntries(const FuelStore& store, Instant now, const UsageHistory* history)
{
    const std::vector<Source> live = store.liveSources(now);
    std::vector<StatusBarEntry> entries;
    for (const Source& source : store.shownSources()) {
        StatusBarEntry entry{
            source, store.displayState(source, now), std::find(live.begin(), live.end(), source) != live.end()};
        if (history && entry.live && entry.state.snapshot())
            entry.recentPace = recentPace(*history, source, *entry.state.snapshot(), now);
        entries.push_back(std::move(entry));
    }
    return entries;
}

StatusBarView statusBarView(
    const std::vector<StatusBarEntry>& entries, Instant now, const TimeZone& zone, const Preferences& preferences)
{
    std::optional<int> lowest; // the least fuel left of all
    StatusBarView view;
    std::vector<std::string> texts, lines, paces;
    for (const StatusBarEntry& entry : entries) {
        const std::string name = sourceName(entry.source);
        const UsageSnapshot* snapshot = entry.live ? entry.state.snapshot() : nullptr;
        if (!snapshot || !snapshot->hasWindows()) {
            lines.push_back(name + ": " + entry.state.summary());
            continue;
        }
        // The lead window's figure; one that is not the five-hour window is
        // named ("Copilot 41% monthly").
        const UsageWindow& headline = *snapshot->lead();
        const bool used = preferences.display == FigureDisplay::used;
        texts.push_back(name + " " + percentText(shownPercent(headline.fuel.remaining, preferences.display))
            + (used ? " used" : "")
            + (headline.kind == WindowKind::fiveHour && headline.scope.empty() ? "" : " " + windowWords(headline)));
        const int rounded = static_cast<int>(std::round(headline.fuel.remaining));
        lowest = lowest ? std::min(*lowest, rounded) : rounded;
        view.percentage = used ? 100 - *lowest : *lowest;

        std::string line = name + ": ";
        for (std::size_t i = 0; i < snapshot->windows.size(); ++i)
            line += (i ? " · " : "") + windowText(snapshot->windows[i], now, zone, preferences);
        if (const std::string asOf = asOfText(*snapshot, now, zone); !asOf.empty())
            line += " · " + asOf;
        lines.push_back(line);
        if (std::string sentence = paceSentenceOf(name, *snapshot, now, zone, entry.recentPace); !sentence.empty())
            paces.push_back(std::move(sentence));
    }
    if (texts.empty()) {
        view.text = "Meterly";
        view.cssClass = "none";
        if (lines.empty())
            lines.push_back("No " + readProviderNames("or") + " here");
    } else {
        for (std::size_t i = 0; i < texts.size(); ++i)
            view.text += (i ? " · " : "") + texts[i];
        view.cssClass = *lowest <= 10 ? "critical" : *lowest <= 25 ? "low" : "ok";
    }
    lines.insert(lines.end(), paces.begin(), paces.end());
    for (std::size_t i = 0; i < lines.size(); ++i)
        view.tooltip += (i ? "\n" : "") + lines[i];
    return view;
}

std::string statusBarLine(StatusBarFormat format, const StatusBarView& view)
{
    if (format == StatusBarFormat::text)
        return view.text + "\n";
    // dump() without an indent writes a single line: the line feeds between the tooltip's rows are
    // escaped inside the string, so one reading stays one line for the bar.
    nlohmann::ordered_json line
        = {{"text", markupEscaped(view.text)}, {"tooltip", markupEscaped(view.tooltip)}, {"class", view.cssClass}};
    if (view.percentage)
        line["percentage"] = *view.percentage;
    return line.dump() + "\n";
}

std::optional<StatusBarFormat> statusBarFormat(const std::optional<std::string>& value)
{
    if (!value || *value == "waybar")
        return StatusBarFormat::waybar;
    if (*value == "text")
        return StatusBarFormat::text;
    return std::nullopt;
}

std::optional<int> statusBarInterval(const std::optional<std::string>& value)
{
    if (!value)
        return kRefreshSeconds;
    int seconds = 0;
    // The whole value must be digits: "30s" leaves the "s" unread and is refused, as are an empty
    // value and one too large for an int.
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), seconds);
    if (error != std::errc() || end != value->data() + value->size() || seconds < kShortestInterval)
        return std::nullopt;
    return seconds;
}

int runStatusBar(const std::optional<std::string>& format, const std::optional<std::string>& interval, Output& out,
    Output& err, int watched, const HostPaths& paths, const std::string& executablePath)
{
    const std::optional<StatusBarFormat> chosen = statusBarFormat(format);
    if (!chosen) {
        err << "meterly: --format takes waybar or text\n";
        return 1;
    }
    const std::optional<int> seconds = statusBarInterval(interval);
    if (!seconds) {
        err << "meterly: --interval takes a whole number of seconds, at least 10\n";
        return 1;
    }
    keepLargeBuffersOutOfTheHeap();
    // A bar that goes away closes the pipe: the write fails instead of killing us.
    posix::ignoreBrokenPipes();
    // Noticed also between lines, and while a read runs: whatever of Codex or
    // Claude Code runs then is stopped with us.
    std::thread([watched] {
        // No events asked: poll answers only when the bar's end hangs up.
        while (!posix::waitFor(watched, 0, posix::Deadline::max())) { }
        ChildProcess::killAll();
        std::_Exit(0);
    }).detach();

    MainQueue queue;
    ThreadExecutor executor([&queue](Executor::Continuation continuation) { queue.post(std::move(continuation)); });
    FuelStore::Environment environment;
    environment.paths = paths;
    environment.executablePath = executablePath;
    FuelStore store(environment, executor);
    UsageHistory history = UsageHistory::openForRecording(
        UsageHistory::location(paths), currentInstant(), [&err](const std::string& line) {
            err << line << "\n";
            err.flush();
        });
    bool changed = false;
    store.addObserver([&changed](FuelStore::Property property) {
        if (property == FuelStore::Property::states)
            changed = true;
    });
    const auto line = [&] {
        const Instant now = currentInstant();
        return statusBarLine(*chosen,
            statusBarView(statusBarEntries(store, now, &history), now, TimeZone::current(), store.preferences()));
    };
    for (;;) {
        changed = false;
        store.refresh(false);
        // A refresh that ends in time gives one line. Past that, what has
        // arrived shows, then each reading as it arrives: a source that hangs
        // never holds back another's.
        const auto grace = std::chrono::steady_clock::now() + kPartialLineAfter;
        std::string shown;
        if (!queue.runUntil([&store] { return !store.refreshing(); }, grace)) {
            queue.runUntil([&] {
                if (store.refreshing() && changed) {
                    changed = false;
                    if (std::string partial = line(); partial != shown) {
                        out << partial;
                        shown = std::move(partial);
                        out.flush();
                    }
                }
                return !store.refreshing();
            });
        }
        history.record(store.states(), currentInstant());
        for (const std::string& problem : store.settingsProblemsToTell())
            err << "meterly: " << problem << "\n";
        out << line();
        if (!out.flush())
            return 0;
        // --interval wins; else the preferences' refresh, read at each refresh.
        std::this_thread::sleep_for(std::chrono::seconds(interval ? *seconds : store.preferences().refreshSeconds));
    }
}

} // namespace meterly
