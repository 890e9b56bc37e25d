#pragma once

#include "core/time/Instant.h"

#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// An instant as ISO 8601 in UTC to the second: "2026-12-16T05:46:40Z".
void appendIsoTime(std::string& out, Instant instant);
std::string isoTime(Instant instant);
// "2026-12-18", "2026-12-18T20:02:53Z", with a fraction of a second or
// "+00:00": UTC only; anything else, or a date that does not exist, is none.
std::optional<Instant> parseUtcIsoTime(std::string_view text);

} // namespace meterly
