#include "ui/update/ReleaseSignature.h"

#include "platform/FileIO.h"

#include <sodium.h>

namespace meterly {

std::optional<std::string> ReleaseSignature::check(const std::filesystem::path& archive, std::uint64_t length,
    const std::string& signature, const std::string& publicKey)
{
    if (sodium_init() < 0)
        return std::string("The signature cannot be checked (libsodium did not start).");
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return std::string("The update's signature or the signing key is malformed.");
    // One byte more than the feed says tells a longer download (unless the
    // feed says the most there is, which no download reaches).
    const std::uint64_t limit = length < UINT64_MAX ? length + 1 : length;
    const auto bytes = FileIO::readFile(archive, limit);
    if (!bytes && bytes.error() == std::errc::file_too_large)
        return std::string("The download is larger than the feed says.");
    if (!bytes)
        return "The download cannot be read: " + bytes.error().message() + ".";
    if (bytes->size() != length)
        return std::string("The download's length does not match the feed.");
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
            reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
            reinterpret_cast<const unsigned char*>(publicKey.data()))
        != 0)
        return std::string("The download's signature is not valid: it was changed or signed with another key.");
    return std::nullopt;
}

} // namespace meterly
