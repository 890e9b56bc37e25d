#pragma once

#include "core/time/Instant.h"

#include <string>

namespace meterly {

// An instant as ISO 8601 in UTC to the second: "2026-12-16T05:46:40Z".
void appendIsoTime(std::string& out, Instant instant);
std::string isoTime(Instant instant);

} // namespace meterly
