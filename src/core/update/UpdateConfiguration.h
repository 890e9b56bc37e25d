#pragma once

#include "platform/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <string_view>

namespace meterly {

// Where updates come from and the key that signs them, validated from the
// application's information dictionary (share/meterly/Info.json).
struct UpdateConfiguration {
    enum class ConfigurationError { invalidFeed, invalidPublicKey };

    static constexpr const char* kFeedKey = "MeterlyUpdateFeedURL";
    static constexpr const char* kPublicKeyKey = "MeterlyUpdatePublicKey";
    static constexpr std::size_t kPublicKeyLength = 32; // Ed25519

    std::string feedURL;
    std::string publicKey; // the 32 raw bytes

    static std::string description(ConfigurationError error);
    // The rules in order; the first that fails decides.
    static Result<UpdateConfiguration, ConfigurationError> validate(const nlohmann::json& dictionary);
    // Neither a feed nor a key is configured (both absent or empty): a build
    // whose updates come from elsewhere (a source build, a distribution's
    // package), which says nothing about updates rather than an error.
    static bool managedElsewhere(const nlohmann::json& dictionary);
    // The dictionary in `file`, or why there is none: a missing file, one
    // that cannot be read and one that is not a JSON object each say so (an
    // installation without it is damaged, not one whose updates come from elsewhere).
    static Result<nlohmann::json, std::string> readInformationDictionary(const std::filesystem::path& file);
    // An absolute https URL with a non-empty host and no user, password or
    // fragment (a query and a port are fine).
    static bool isValidFeedURL(std::string_view url);
};

} // namespace meterly
