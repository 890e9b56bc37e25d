#pragma once

#include <string_view>

namespace meterly {

// This build's version ("0.1.0"), set when it is configured (METERLY_VERSION).
// Defined in one generated file, so that a build of another version differs
// from this one in that file alone.
std::string_view meterlyVersion();

} // namespace meterly
