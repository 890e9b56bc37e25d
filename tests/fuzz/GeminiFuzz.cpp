// Code Assist's answers of any shape, read as the client reads them: the input
// is the `retrieveUserQuota` answer, a line feed, and the `loadCodeAssist`
// answer. Whatever they hold, a live state carries daily windows alone, each a
// tier of its own (Pro, Flash, or Flash Lite alone), a share from 0 to 100 and
// a reset after the reading; a refusal's message is one line.
#include "core/gemini/GeminiQuota.h"
#include "core/model/JsonRules.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace meterly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::optional<nlohmann::json> quota = JsonRules::parse(text.substr(0, split));
    const std::optional<nlohmann::json> load
        = split == std::string_view::npos ? std::nullopt : JsonRules::parse(text.substr(split + 1));

    if (const std::optional<std::string> message = GeminiQuota::refusalMessage(text)) {
        if (message->empty() || message->find('\n') != std::string::npos)
            std::abort();
    }
    (void)GeminiQuota::tierOf(text.substr(0, split));
    if (load) {
        if (const std::optional<std::string> project = GeminiQuota::projectOf(*load); project && project->empty())
            std::abort();
    }
    if (!quota)
        return 0;
    const Instant now = instantFromUnixSeconds(1'797'400'000);
    const UsageState state = GeminiQuota::stateOf(*quota, now);
    if (const UsageSnapshot* snapshot = state.snapshot()) {
        std::set<std::string> tiers;
        for (const UsageWindow& window : snapshot->windows) {
            if (window.kind != WindowKind::daily || !tiers.insert(window.scope).second)
                std::abort();
            if (window.scope != "Pro" && window.scope != "Flash" && window.scope != "Flash Lite")
                std::abort();
            if (!(window.fuel.remaining >= 0 && window.fuel.remaining <= 100)
                || (window.fuel.resetsAt && *window.fuel.resetsAt <= now))
                std::abort();
        }
        if (tiers.count("Flash Lite") && tiers.size() > 1)
            std::abort();
        if (snapshot->windows.empty())
            std::abort();
    }
    return 0;
}
