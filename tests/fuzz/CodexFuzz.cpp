// Lines from `codex app-server` of any shape, read as the client reads them:
// a line is one JSON value or refused; an accepted rate-limit result decodes
// to windows that, written back as a result, decode to the same thing.
#include "core/codex/UsageParser.h"
#include "core/model/JsonRules.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using meterly::UsageParser::Bucket;
using meterly::UsageParser::Response;
using meterly::UsageParser::Window;
using json = nlohmann::json;

// A field that is not set gets no key at all, rather than a null, so the text holds just what was
// decoded.
json encode(const Window& window)
{
    json object = json::object();
    if (window.usedPercent)
        object["usedPercent"] = *window.usedPercent;
    if (window.windowDurationMins)
        object["windowDurationMins"] = *window.windowDurationMins;
    if (window.resetsAt)
        object["resetsAt"] = *window.resetsAt;
    return object;
}

// A window that is present but has no fields set is written as {}, which keeps it distinct from an
// absent window, whose key is left out.
json encode(const Bucket& bucket)
{
    json object = json::object();
    if (bucket.limitId)
        object["limitId"] = *bucket.limitId;
    if (bucket.primary)
        object["primary"] = encode(*bucket.primary);
    if (bucket.secondary)
        object["secondary"] = encode(*bucket.secondary);
    return object;
}

bool same(const std::optional<Window>& a, const std::optional<Window>& b)
{
    // The presence test comes first: if only one side is set the result is false, and if neither
    // is, `!a` ends the test before anything is dereferenced. Values are compared exactly, so a
    // percentage has to survive being written and read without rounding.
    return a.has_value() == b.has_value()
        && (!a
            || (a->usedPercent == b->usedPercent && a->windowDurationMins == b->windowDurationMins
                && a->resetsAt == b->resetsAt));
}

bool same(const std::optional<Bucket>& a, const std::optional<Bucket>& b)
{
    return a.has_value() == b.has_value()
        && (!a || (a->limitId == b->limitId && same(a->primary, b->primary) && same(a->secondary, b->secondary)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace meterly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<json> line = JsonRules::parse(text);
    if (!line)
        return 0;
    if (text.find('\0') != std::string_view::npos)
        std::abort();
    const std::optional<Response> response = UsageParser::decodeDocument(*line);
    (void)UsageParser::snapshotOfDocument(*line, instantFromUnixSeconds(1'797'400'000));
    if (!response)
        return 0;
    json result = json::object();
    if (response->rateLimits)
        result["rateLimits"] = encode(*response->rateLimits);
    if (response->rateLimitsByLimitId) {
        // Set before the loop so that an empty map is still written, as {}. Without it the key
        // would be missing and the presence check below would abort.
        result["rateLimitsByLimitId"] = json::object();
        for (const auto& [key, bucket] : *response->rateLimitsByLimitId)
            result["rateLimitsByLimitId"][key] = encode(bucket);
    }
    const std::optional<Response> back = UsageParser::decode(result.dump());
    // Once presence is known to match, testing `back` alone is enough to dereference both maps
    // below.
    if (!back || !same(back->rateLimits, response->rateLimits)
        || back->rateLimitsByLimitId.has_value() != response->rateLimitsByLimitId.has_value())
        std::abort();
    if (back->rateLimitsByLimitId) {
        // The loop below looks up just the original keys, so an extra one, {a, b} coming back as
        // {a, b, c}, is caught here.
        if (back->rateLimitsByLimitId->size() != response->rateLimitsByLimitId->size())
            std::abort();
        for (const auto& [key, bucket] : *response->rateLimitsByLimitId) {
            auto found = back->rateLimitsByLimitId->find(key);
            if (found == back->rateLimitsByLimitId->end() || !same(found->second, bucket))
                std::abort();
        }
    }
    return 0;
}
