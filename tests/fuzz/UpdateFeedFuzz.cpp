// Feeds arbitrary bytes to the update feed's reader and to the feed URL rule:
// neither may crash, a release it accepts keeps the rules it promises, and a
// URL it accepts has the shape the rule describes.
#include "core/update/UpdateConfiguration.h"
#include "core/update/UpdateFeed.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto release = meterly::UpdateFeed::parse(bytes);
    if (release) {
        if (!meterly::UpdateFeed::isVersion(release->version) || release->displayVersion.empty() || release->length == 0
            || release->signature.size() != meterly::UpdateFeed::kSignatureLength
            || !meterly::UpdateConfiguration::isValidFeedURL(release->url))
            std::abort();
        if (meterly::UpdateFeed::compareVersions(release->version, release->version) != 0)
            std::abort();
    }
    if (meterly::UpdateConfiguration::isValidFeedURL(bytes)) {
        if (bytes.substr(0, 8) != "https://" || bytes.find('#') != std::string_view::npos
            || bytes.find(' ') != std::string_view::npos)
            std::abort();
        const std::string_view authority = bytes.substr(8, bytes.find_first_of("/?", 8) - 8);
        if (authority.empty() || authority.find('@') != std::string_view::npos)
            std::abort();
    }
    return 0;
}
