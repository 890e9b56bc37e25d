#include "core/copilot/CopilotQuota.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace meterly {
namespace {

using json = nlohmann::json;

const json* member(const json& object, const char* name)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::optional<double> number(const json& object, const char* name)
{
    const json* value = member(object, name);
    if (!value || !value->is_number())
        return std::nullopt;
    const double result = value->get<double>();
    return std::isfinite(result) ? std::optional(result) : std::nullopt;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day)
{
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned shifted = month > 2 ? month - 3 : month + 9; // March first
    const unsigned dayOfYear = (153 * shifted + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

bool readDigits(std::string_view& text, std::size_t count, unsigned& out)
{
    if (text.size() < count)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    std::from_chars(text.data(), text.data() + count, out);
    text.remove_prefix(count);
    return true;
}

bool take(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

UsageState changedShape()
{
    return UsageState::unavailable("Copilot unavailable · unexpected answer from the Copilot CLI");
}

} // namespace

std::optional<Instant> CopilotQuota::parseUtcTime(std::string_view text)
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!readDigits(text, 4, year) || !take(text, '-') || !readDigits(text, 2, month) || !take(text, '-')
        || !readDigits(text, 2, day))
        return std::nullopt;
    static constexpr unsigned kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1])
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap)
        return std::nullopt;
    double fraction = 0;
    if (!text.empty()) {
        if (!take(text, 'T') || !readDigits(text, 2, hour) || !take(text, ':') || !readDigits(text, 2, minute)
            || !take(text, ':') || !readDigits(text, 2, second) || hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        if (take(text, '.')) {
            double scale = 0.1;
            std::size_t digits = 0;
            while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
                fraction += (text.front() - '0') * scale;
                scale /= 10;
                text.remove_prefix(1);
                ++digits;
            }
            if (digits == 0)
                return std::nullopt;
        }
        // Only UTC: the service writes its dates that way, and a local offset
        // would need the zone the service meant.
        if (take(text, 'Z') ? !text.empty() : text != "+00:00" && text != "-00:00")
            return std::nullopt;
    }
    const double seconds = static_cast<double>(daysFromCivil(year, month, day)) * 86400.0 + hour * 3600.0
        + minute * 60.0 + second + fraction;
    return instantFromUnixSeconds(seconds);
}

bool CopilotQuota::signedIn(const json& auth)
{
    const json* info = member(auth, "authInfo");
    return info && info->is_object() && !info->empty();
}

std::optional<std::string> CopilotQuota::authError(const json& auth)
{
    const json* errors = member(auth, "authErrors");
    if (!errors || !errors->is_array() || errors->empty() || !errors->front().is_string())
        return std::nullopt;
    std::string_view text = errors->front().get_ref<const std::string&>();
    for (std::string_view body : {": {", ": ["})
        text = text.substr(0, text.find(body));
    std::string line = oneLine(text);
    return line.empty() ? std::nullopt : std::optional(line);
}

std::string CopilotQuota::oneLine(std::string_view text)
{
    std::string line;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Counted in characters, cut only before a character's first byte.
        if ((c & 0xC0) != 0x80 && ++characters > 120) {
            line += "…";
            break;
        }
        line += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    return line;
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
    snapshot.observedAt = now;
    snapshot.source = std::string(kSource);
    return UsageState::live(std::move(snapshot));
}

} // namespace meterly
