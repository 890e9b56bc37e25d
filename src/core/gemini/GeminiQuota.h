#pragma once

#include "core/model/UsageState.h"
#include "core/time/Instant.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// What Code Assist's answers say of a Google account's daily limits. Unknown
// fields are ignored; a changed shape gives an error state, never a figure.
namespace GeminiQuota {

inline constexpr std::string_view kSource = "Gemini CLI";

// The tier a model's limit counts toward, by its name as the CLI groups them
// ("gemini-2.5-flash-lite" → "Flash Lite", "gemini-3-flash-preview" →
// "Flash", "gemini-2.5-pro" → "Pro"); empty for a model of no tier.
std::string tierOf(std::string_view modelId);

// The project `loadCodeAssist` names (`cloudaicompanionProject`, a string or
// an object with an `id`); none when the answer has none.
std::optional<std::string> projectOf(const nlohmann::json& loadAnswer);

// The state from `retrieveUserQuota`'s answer: a daily window per tier the
// account has (Pro, then Flash; Flash Lite only where it is the only one),
// each the lowest `remainingFraction` among that tier's models, with that
// model's `resetTime`.
UsageState stateOf(const nlohmann::json& quotaAnswer, Instant now);

// The message of a refusal's body ({"error": {"message": …}}) as one short
// line, or none.
std::optional<std::string> refusalMessage(std::string_view body);

} // namespace GeminiQuota

} // namespace meterly
