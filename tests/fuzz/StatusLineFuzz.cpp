// Status-line input of any shape, through the bridge's road: what is accepted
// becomes a cache record that reads back as the same record, and the windows
// it keeps are exactly the ones the input gave.
#include "core/claude/ClaudeCache.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace meterly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<ClaudeCache::Input> input = ClaudeCache::decodeInput(text);
    if (!input)
        return 0;
    if (text.find('\0') != std::string_view::npos)
        std::abort();
    ClaudeCache record;
    record.observedAt = instantFromReferenceSeconds(787'700'000.25);
    if (input->rate_limits) {
        record.fiveHour = input->rate_limits->five_hour;
        record.sevenDay = input->rate_limits->seven_day;
    }
    const std::optional<ClaudeCache> back = ClaudeCache::decode(record.encode());
    if (!back || !(*back == record))
        std::abort();
    (void)back->usageState(record.observedAt);
    return 0;
}
