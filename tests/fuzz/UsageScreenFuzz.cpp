// Screen texts and reset texts of any shape: never a crash, never a reset time
// in the past beyond the 60-second allowance, never a percentage from nowhere.
#include "core/claude/ClaudeUsageScreen.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace meterly;
    static const TimeZone utc = TimeZone::utc();
    static const TimeZone berlin = TimeZone::named("Europe/Berlin").value_or(TimeZone::utc());
    const Instant now = instantFromUnixSeconds(1'797'400'000);

    const ClaudeUsageScreen::State state = ClaudeUsageScreen::classify(text);
    if (state.kind == ClaudeUsageScreen::State::Kind::usage && !state.reading.sessionUsed && !state.reading.weekUsed)
        std::abort();
    const ClaudeUsageScreen::Reading reading = ClaudeUsageScreen::parse(text);
    if ((reading.sessionUsed || reading.weekUsed) && text.find('%') == std::string_view::npos)
        std::abort();
    for (const TimeZone* zone : {&utc, &berlin}) {
        if (auto reset = ClaudeUsageScreen::resetDate(text, now, *zone); reset && *reset <= now - Seconds(60))
            std::abort();
        (void)ClaudeUsageScreen::snapshot(reading, now, *zone);
    }
    return 0;
}
