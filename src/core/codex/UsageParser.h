#pragma once

#include "core/model/FuelWindow.h"
#include "core/model/UsageSnapshot.h"
#include "core/time/Instant.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// Turns the result of Codex's `account/rateLimits/read` into ChatGPT's
// snapshot: picks Codex's bucket, classifies its windows by length. Pure.
namespace UsageParser {

struct Window {
    std::optional<double> usedPercent;
    std::optional<std::int64_t> windowDurationMins;
    std::optional<double> resetsAt; // seconds since 1970
};

struct Bucket {
    std::optional<std::string> limitId;
    std::optional<Window> primary;
    std::optional<Window> secondary;
};

struct Response {
    std::optional<Bucket> rateLimits;
    std::optional<std::map<std::string, Bucket>> rateLimitsByLimitId;
};

inline constexpr std::string_view kCodexLimitId = "codex";
inline constexpr std::int64_t kFiveHourMinutes = 300;
inline constexpr std::int64_t kWeeklyMinutes = 10080;
inline constexpr std::string_view kSource = "ChatGPT";

std::optional<Response> decode(std::string_view text);
std::optional<Response> decodeDocument(const nlohmann::json& document);

// nullopt when the text (or the document already parsed) does not decode.
std::optional<UsageSnapshot> snapshot(std::string_view text, Instant now);
std::optional<UsageSnapshot> snapshotOfDocument(const nlohmann::json& document, Instant now);

// The first window of exactly `minutes` alone decides, usable or not.
std::optional<FuelWindow> window(std::int64_t minutes, const std::vector<Window>& windows, Instant now);

} // namespace UsageParser
} // namespace meterly
