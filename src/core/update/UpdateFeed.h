#pragma once

#include "platform/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// One release as the update feed describes it.
struct UpdateRelease {
    std::string version; // dotted integers, compared with the running version
    std::string displayVersion; // what the user reads
    std::optional<std::string> notes;
    std::string url; // the archive, over HTTPS
    std::uint64_t length = 0; // the archive's size in bytes
    std::string signature; // 64 raw bytes: Ed25519 over the archive's bytes
};

// The update feed: one JSON object, UTF-8, at most 1 MiB.
namespace UpdateFeed {
inline constexpr std::size_t kMaxBytes = 1 << 20;
inline constexpr std::size_t kSignatureLength = 64;

// The release, or why the feed cannot be used (a sentence for the user).
Result<UpdateRelease, std::string> parse(std::string_view bytes);
// Dotted integers of any length ("1", "1.4", "1.4.0"; missing parts are 0).
bool isVersion(std::string_view version);
// Below zero, zero or above zero as `a` is older, the same or newer than
// `b`; nullopt when either is not a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

} // namespace UpdateFeed

} // namespace meterly
