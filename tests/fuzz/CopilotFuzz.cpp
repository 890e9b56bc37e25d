// The Copilot CLI's answers of any shape, read as the client reads them: the
// input is the `account.getQuota` result, a line feed, and the
// `account.getCurrentAuth` result. Whatever they hold, a live state carries the
// month alone, a share from 0 to 100 and a reset no earlier than the reading;
// a reset the reader accepts reads back the same when written in its own form.
#include "core/copilot/CopilotQuota.h"
#include "core/model/JsonRules.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace meterly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::optional<nlohmann::json> quota = JsonRules::parse(text.substr(0, split));
    const std::optional<nlohmann::json> auth
        = split == std::string_view::npos ? std::nullopt : JsonRules::parse(text.substr(split + 1));

    const std::optional<Instant> time = CopilotQuota::parseUtcTime(text.substr(0, split));
    if (time) {
        const double seconds = unixSeconds(*time);
        const auto whole = static_cast<std::time_t>(seconds);
        std::tm at{};
        ::gmtime_r(&whole, &at);
        char again[32];
        std::snprintf(again, sizeof again, "%04d-%02d-%02dT%02d:%02d:%02dZ", at.tm_year + 1900, at.tm_mon + 1,
            at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec);
        const std::optional<Instant> back = CopilotQuota::parseUtcTime(again);
        if (!back || unixSeconds(*back) != static_cast<double>(whole))
            std::abort();
    }
    (void)CopilotQuota::oneLine(text);
    if (!quota || !auth)
        return 0;
    (void)CopilotQuota::authError(*auth);
    const Instant now = instantFromUnixSeconds(1'797'400'000);
    const UsageState state = CopilotQuota::stateOf(*quota, *auth, now);
    if (const UsageSnapshot* snapshot = state.snapshot()) {
        if (snapshot->fiveHour() || snapshot->weekly())
            std::abort();
        if (snapshot->monthly()
            && (!(snapshot->monthly()->remaining >= 0 && snapshot->monthly()->remaining <= 100)
                || (snapshot->monthly()->resetsAt && *snapshot->monthly()->resetsAt <= now)))
            std::abort();
    }
    return 0;
}
