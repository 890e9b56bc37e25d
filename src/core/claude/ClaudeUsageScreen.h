#pragma once

#include "core/model/UsageSnapshot.h"
#include "core/time/Instant.h"
#include "core/time/TimeZone.h"

#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// What Claude Code's screen says: the folder-trust question, a sign-in demand,
// a plan without usage, the usage screen loading or complete. Pure text work.
namespace ClaudeUsageScreen {

struct Reading {
    std::optional<double> sessionUsed;
    std::optional<std::string> sessionResets;
    std::optional<double> weekUsed;
    std::optional<std::string> weekResets;
    // A placeholder (the most distant past) until the probe stamps it.
    Instant observedAt = Instant(Seconds(-62135596800.0));

    friend bool operator==(const Reading&, const Reading&) = default;
};

struct State {
    // `sessionOnly`: the Usage tab with the session block and nothing about a
    // plan (not signed in, or billed by API: the prompt's banner tells which);
    // `loadFailed`: Claude Code could not fetch the usage data.
    enum class Kind { usage, trustPrompt, signInRequired, noPlanUsage, loading, sessionOnly, loadFailed, other };
    Kind kind = Kind::other;
    Reading reading; // for `usage` only

    static State of(Kind kind) { return {kind, {}}; }
    friend bool operator==(const State& a, const State& b)
    {
        return a.kind == b.kind && (a.kind != Kind::usage || a.reading == b.reading);
    }
};

State classify(std::string_view text);
Reading parse(std::string_view text);
// "3pm (Europe/Berlin)", "Jan 15 at 3:30pm", "Dec 19, 10:40am (UTC)" as an instant.
std::optional<Instant> resetDate(std::string_view text, Instant now, const TimeZone& zone);
UsageSnapshot snapshot(const Reading& reading, Instant now, const TimeZone& zone);

} // namespace ClaudeUsageScreen
} // namespace meterly
