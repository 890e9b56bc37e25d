/*
 * Decodes a rate-limit document into optional buckets and windows, picks one bucket, and looks up
 * its windows by their length in minutes. Text and already parsed JSON meet in decodeDocument(),
 * so both follow the same rules. A document that fails to decode gives nullopt, while one that
 * decodes without a usable bucket still gives a snapshot, with both windows empty.
 */
#include "core/codex/UsageParser.h"

#include "core/model/JsonRules.h"

namespace meterly::UsageParser {
namespace {

using json = nlohmann::json;

std::optional<Window> readWindow(const json& parent, std::string_view key)
{
    const json* object = JsonRules::object(parent, key);
    if (!object)
        return std::nullopt;
    return Window{JsonRules::number(*object, "usedPercent"), JsonRules::wholeNumber(*object, "windowDurationMins"),
        JsonRules::number(*object, "resetsAt")};
}

Bucket readBucket(const json& object)
{
    return Bucket{JsonRules::string(object, "limitId"), readWindow(object, "primary"), readWindow(object, "secondary")};
}

std::optional<Bucket> selectBucket(const Response& response)
{
    // An empty map counts as absent and lets `rateLimits` be considered.
    if (response.rateLimitsByLimitId && !response.rateLimitsByLimitId->empty()) {
        // A non-empty map decides alone; `rateLimits` is not a fallback.
        auto codex = response.rateLimitsByLimitId->find(std::string(kCodexLimitId));
        if (codex == response.rateLimitsByLimitId->end())
            return std::nullopt;
        return codex->second;
    }
    // A bucket without a limitId is accepted as Codex's; one with a different id is not.
    if (response.rateLimits && (!response.rateLimits->limitId || *response.rateLimits->limitId == kCodexLimitId))
        return response.rateLimits;
    return std::nullopt;
}

} // namespace

std::optional<Response> decode(std::string_view text)
{
    std::optional<json> document = JsonRules::parse(text);
    if (!document)
        return std::nullopt;
    return decodeDocument(*document);
}

std::optional<Response> decodeDocument(const json& document)
{
    // One WrongType thrown at any depth discards the whole response, so no partly read one gets
    // out.
    try {
        JsonRules::requireObject(document);
        Response response;
        if (const json* bucket = JsonRules::object(document, "rateLimits"))
            response.rateLimits = readBucket(*bucket);
        if (const json* map = JsonRules::object(document, "rateLimitsByLimitId")) {
            response.rateLimitsByLimitId.emplace();
            for (const auto& [key, value] : map->items()) {
                // Null entries are dropped, so a map holding nothing else ends up empty and
                // selectBucket() turns to `rateLimits`.
                if (value.is_null())
                    continue;
                JsonRules::requireObject(value);
                response.rateLimitsByLimitId->emplace(key, readBucket(value));
            }
        }
        return response;
    } catch (const JsonRules::WrongType&) {
        return std::nullopt;
    }
}

std::optional<FuelWindow> window(std::int64_t minutes, const std::vector<Window>& windows, Instant now)
{
    for (const Window& candidate : windows) {
        // A window without a length equals no number, so it is never chosen.
        if (candidate.windowDurationMins == minutes)
            return FuelWindow::fromUsage(candidate.usedPercent, candidate.resetsAt, now);
    }
    return std::nullopt;
}

std::optional<UsageSnapshot> snapshot(std::string_view text, Instant now)
{
    std::optional<json> document = JsonRules::parse(text);
    if (!document)
        return std::nullopt;
    return snapshotOfDocument(*document, now);
}

std::optional<UsageSnapshot> snapshotOfDocument(const json& document, Instant now)
{
    std::optional<Response> response = decodeDocument(document);
    if (!response)
        return std::nullopt;
    // Primary and secondary say nothing about length: a primary of 10080 minutes and a secondary
    // of 300 still land in the right places. Primary is pushed first, so it wins if both have the
    // same length.
    std::vector<Window> windows;
    if (std::optional<Bucket> bucket = selectBucket(*response)) {
        if (bucket->primary)
            windows.push_back(*bucket->primary);
        if (bucket->secondary)
            windows.push_back(*bucket->secondary);
    }
    return UsageSnapshot{
        window(kFiveHourMinutes, windows, now), window(kWeeklyMinutes, windows, now), now, std::string(kSource)};
}

} // namespace meterly::UsageParser
