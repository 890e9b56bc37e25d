#include "core/copilot/CopilotQuota.h"

#include "core/model/Text.h"
#include "core/time/IsoTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace meterly {
namespace {

using json = nlohmann::json;

// Null means that the object lacks the name or is no object at all. A field holding JSON null is
// still found, so callers see it as present.
const json* member(const json& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

// Nullopt covers missing, non-numeric and non-finite values alike; a caller that must tell missing
// from malformed asks member() too.
std::optional<double> number(const json& object, const char* name)
{
    const json* value = member(object, name);
    if (!value || !value->is_number())
        return std::nullopt;
    const double result = value->get<double>();
    return std::isfinite(result) ? std::optional(result) : std::nullopt;
}

UsageState changedShape()
{
    return UsageState::unavailable("Copilot unavailable · unexpected answer from the Copilot CLI");
}

} // namespace

std::optional<Instant> CopilotQuota::parseUtcTime(std::string_view text)
{
    return parseUtcIsoTime(text);
}

bool CopilotQuota::signedIn(const json& auth)
{
    const json* info = member(auth, "authInfo");
    return info && info->is_object() && !info->empty();
}

// Nullopt when there is no list, the first entry is no string, or nothing is left after trimming;
// the caller then reports a plain missing sign-in.
std::optional<std::string> CopilotQuota::authError(const json& auth)
{
    const json* errors = member(auth, "authErrors");
    if (!errors || !errors->is_array() || errors->empty() || !errors->front().is_string())
        return std::nullopt;
    std::string_view text = errors->front().get_ref<const std::string&>();
    // Cuts where a quoted JSON object or array begins: "refused: 401: {...}" becomes "refused:
    // 401". Without such a body find() gives npos and the text stays whole.
    for (std::string_view body : {": {", ": ["})
        text = text.substr(0, text.find(body));
    std::string line = oneLine(text);
    return line.empty() ? std::nullopt : std::optional(line);
}

std::string CopilotQuota::oneLine(std::string_view text)
{
    return Text::clause(text, 120);
}

UsageState CopilotQuota::stateOf(const json& quota, const json& auth, Instant now)
{
    const json* snapshots = member(quota, "quotaSnapshots");
    if (!snapshots || !snapshots->is_object())
        return changedShape();
    const json* premium = member(*snapshots, "premium_interactions");
    // A plan without premium requests to count has nothing to show.
    if (!premium)
        return UsageState::unavailable("Copilot reports no premium requests");
    if (!premium->is_object())
        return changedShape();
    if (const json* unlimited = member(*premium, "isUnlimitedEntitlement")) {
        if (!unlimited->is_boolean())
            return changedShape();
        if (unlimited->get<bool>())
            return UsageState::unavailable("Unlimited premium requests");
    }

    std::optional<double> remaining = number(*premium, "remainingPercentage");
    if (member(*premium, "remainingPercentage") && !remaining)
        return changedShape();
    if (!remaining) {
        const std::optional<double> entitlement = number(*premium, "entitlementRequests");
        const std::optional<double> used = number(*premium, "usedRequests");
        if (!entitlement || !used || *entitlement <= 0 || *used < 0)
            return changedShape();
        remaining = 100.0 * (*entitlement - *used) / *entitlement;
    }
    // Beyond the entitlement (overage) the service reports below zero.
    if (*remaining > 100.0 + 1e-9)
        return changedShape();
    remaining = std::clamp(*remaining, 0.0, 100.0);

    std::optional<Instant> resetsAt;
    const json* user = member(auth, "authInfo");
    user = user ? member(*user, "copilotUser") : nullptr;
    if (user && !user->is_object())
        return changedShape();
    if (const json* reset = user ? member(*user, "quota_reset_date_utc") : nullptr) {
        if (!reset->is_string() || !(resetsAt = parseUtcTime(reset->get<std::string>())))
            return changedShape();
    }

    std::optional<FuelWindow> window = FuelWindow::fromUsage(
        100.0 - *remaining, resetsAt ? std::optional(unixSeconds(*resetsAt)) : std::nullopt, now);
    UsageSnapshot snapshot;
    if (window)
        snapshot.set(WindowKind::monthly, *window);
    // The requests behind the share, where the service says both.
    const std::optional<double> entitled = number(*premium, "entitlementRequests");
    const std::optional<double> usedRequests = number(*premium, "usedRequests");
    if (window && entitled && usedRequests && *entitled > 0 && *usedRequests >= 0)
        snapshot.windows.front().counts = UsageCounts{*usedRequests, *entitled};
    // When the service took the figures: the CLI answers from its own record
    // of the account for up to an hour, and says when that was taken. A time
    // to come (a clock ahead) or none is taken as now.
    snapshot.observedAt = now;
    const json* records = user ? member(*user, "quota_snapshots") : nullptr;
    const json* premiumRecord = records && records->is_object() ? member(*records, "premium_interactions") : nullptr;
    const json* taken = premiumRecord && premiumRecord->is_object() ? member(*premiumRecord, "timestamp_utc") : nullptr;
    if (taken && taken->is_string()) {
        if (const std::optional<Instant> at = parseUtcTime(taken->get<std::string>()); at && *at <= now) {
            snapshot.observedAt = *at;
            snapshot.fromToolsRecord = true;
        }
    }
    snapshot.source = std::string(kSource);
    if (const json* info = member(auth, "authInfo"); info && info->is_object()) {
        if (const json* login = member(*info, "login"); login && login->is_string())
            snapshot.who = oneLine(login->get_ref<const std::string&>());
    }
    return UsageState::live(std::move(snapshot));
}

} // namespace meterly
