#pragma once

#include "core/model/UsageState.h"
#include "core/time/Instant.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// What the Copilot CLI's answers say of the monthly premium requests. The
// shapes are the CLI's experimental account API: unknown fields are ignored,
// and a changed shape gives an error state, never a figure.
namespace CopilotQuota {

inline constexpr std::string_view kSource = "Copilot CLI";

// The state from the results of `account.getQuota` and
// `account.getCurrentAuth`. The remaining share is `remainingPercentage` of
// `premium_interactions` (or what entitlement and use leave when it is
// missing); the reset is the signed-in user's `quota_reset_date_utc`.
UsageState stateOf(const nlohmann::json& quota, const nlohmann::json& auth, Instant now);

// Whether `account.getCurrentAuth`'s result names a signed-in user.
bool signedIn(const nlohmann::json& auth);
// Why a user with credentials is not signed in: the first of the result's
// `authErrors` (the service failed, the token was refused), shortened to the
// CLI's own words before any answer body it quotes.
std::optional<std::string> authError(const nlohmann::json& auth);
// The CLI's text as one short line (Text::plainLine): control characters
// become spaces, at most 120 characters, no trailing full stop.
std::string oneLine(std::string_view text);

// "2027-01-01T00:00:00.000Z", "2027-01-01T00:00:00+00:00" or "2027-01-01"
// (midnight UTC).
std::optional<Instant> parseUtcTime(std::string_view text);

} // namespace CopilotQuota

} // namespace meterly
