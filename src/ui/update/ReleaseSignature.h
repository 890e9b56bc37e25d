#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace meterly {

// Ed25519 over a whole file (libsodium), checked before anything is unpacked.
namespace ReleaseSignature {
// The reason the file at `archive` is not the release the feed announced
// (its length, or a signature by another key or over other bytes), or
// nullopt when it is.
std::optional<std::string> check(const std::filesystem::path& archive, std::uint64_t length,
    const std::string& signature, const std::string& publicKey);

} // namespace ReleaseSignature

} // namespace meterly
