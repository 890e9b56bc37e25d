#include "core/gemini/GeminiQuota.h"

#include "core/model/JsonRules.h"
#include "core/model/Text.h"
#include "core/time/IsoTime.h"

#include <array>

namespace meterly {
namespace {

using json = nlohmann::json;

using JsonRules::member;

UsageState changedShape()
{
    return UsageState::unavailable("Gemini unavailable · unexpected answer from Code Assist");
}

bool hasWord(std::string_view name, std::string_view word)
{
    // A word of the name: bounded by a dash, a dot or the name's ends.
    for (std::size_t at = name.find(word); at != std::string_view::npos; at = name.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        const bool starts = at == 0 || name[at - 1] == '-' || name[at - 1] == '.';
        const bool ends = end == name.size() || name[end] == '-' || name[end] == '.';
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

std::string GeminiQuota::tierOf(std::string_view modelId)
{
    if (modelId.rfind("gemini-", 0) != 0)
        return {};
    if (hasWord(modelId, "flash-lite"))
        return "Flash Lite";
    if (hasWord(modelId, "flash"))
        return "Flash";
    if (hasWord(modelId, "pro"))
        return "Pro";
    return {};
}

std::optional<std::string> GeminiQuota::projectOf(const json& loadAnswer)
{
    const json* project = member(loadAnswer, "cloudaicompanionProject");
    if (project && project->is_object())
        project = member(*project, "id");
    if (!project || !project->is_string() || project->get_ref<const std::string&>().empty())
        return std::nullopt;
    return project->get<std::string>();
}

UsageState GeminiQuota::stateOf(const json& quotaAnswer, Instant now)
{
    if (!quotaAnswer.is_object())
        return changedShape();
    const json* buckets = member(quotaAnswer, "buckets");
    if (!buckets)
        return UsageState::unavailable("Gemini reports no daily limits");
    if (!buckets->is_array())
        return changedShape();

    struct Lowest {
        std::string_view tier;
        std::optional<FuelWindow> fuel;
    };
    std::array<Lowest, 3> tiers{{{"Pro", {}}, {"Flash", {}}, {"Flash Lite", {}}}};
    bool anyTier = false;
    for (const json& bucket : *buckets) {
        if (!bucket.is_object())
            return changedShape();
        const json* model = member(bucket, "modelId");
        const json* fraction = member(bucket, "remainingFraction");
        // As the CLI: a bucket without a model or a fraction is not a limit.
        if (!model || !fraction)
            continue;
        if (!model->is_string() || !fraction->is_number())
            return changedShape();
        const double remaining = fraction->get<double>();
        if (!(remaining >= 0 && remaining <= 1))
            return changedShape();
        const std::string tier = tierOf(model->get_ref<const std::string&>());
        if (tier.empty())
            continue;
        anyTier = true;
        std::optional<double> resetsAt;
        if (const json* reset = member(bucket, "resetTime")) {
            const std::optional<Instant> at
                = reset->is_string() ? parseUtcIsoTime(reset->get_ref<const std::string&>()) : std::nullopt;
            if (!at)
                return changedShape();
            // A day that has ended says nothing of today's fuel.
            if (*at <= now)
                continue;
            resetsAt = unixSeconds(*at);
        }
        const std::optional<FuelWindow> fuel
            = FuelWindow{100.0 * remaining, resetsAt ? std::optional(instantFromUnixSeconds(*resetsAt)) : std::nullopt};
        for (Lowest& lowest : tiers) {
            if (lowest.tier == tier && (!lowest.fuel || fuel->remaining < lowest.fuel->remaining))
                lowest.fuel = fuel;
        }
    }

    UsageSnapshot snapshot;
    snapshot.observedAt = now;
    snapshot.source = std::string(kSource);
    for (const Lowest& lowest : tiers) {
        // Flash Lite has its own window only where it is the account's one tier.
        if (lowest.fuel && (lowest.tier != "Flash Lite" || !snapshot.hasWindows()))
            snapshot.set(WindowKind::daily, *lowest.fuel, std::string(lowest.tier));
    }
    if (!snapshot.hasWindows())
        return UsageState::unavailable(anyTier ? "Gemini unavailable · every daily limit in the answer has reset"
                                               : "Gemini reports no daily limits");
    return UsageState::live(std::move(snapshot));
}

std::optional<std::string> GeminiQuota::refusalMessage(std::string_view body)
{
    const json answer = json::parse(body, nullptr, false);
    const json* error = member(answer, "error");
    const json* message = error ? member(*error, "message") : nullptr;
    if (!message || !message->is_string())
        return std::nullopt;
    std::string line = Text::clause(message->get_ref<const std::string&>(), 120);
    return line.empty() ? std::nullopt : std::optional(line);
}

} // namespace meterly
