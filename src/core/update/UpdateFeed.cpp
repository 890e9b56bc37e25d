/*
 * Reads the update feed into a release and orders version numbers. Parsing goes from the cheapest
 * test to the most specific, first size, then encoding, then JSON, then each member, and the first
 * failure returns its sentence and drops the half-filled release. Versions stay text throughout
 * and are compared digit run by digit run, so no number is too large. The helpers return views and
 * pointers into their input, which must outlive them.
 */
#include "core/update/UpdateFeed.h"

#include "core/model/JsonRules.h"
#include "core/model/Text.h"
#include "core/update/UpdateConfiguration.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace meterly {
namespace {

// A text with n dots gives n + 1 parts, empty ones included: "1..4" gives "1", "" and "4".
// isVersion relies on those empty parts to refuse doubled, leading and trailing dots.
std::vector<std::string_view> parts(std::string_view version)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = version.find('.', start);
        out.push_back(version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos)
            return out;
        start = dot + 1;
    }
}

// Compares two runs of digits by value, however long.
int compareNumbers(std::string_view a, std::string_view b)
{
    // Leading zeros go, but one digit stays, so "000" becomes "0". After that a longer run is the
    // larger number, and runs of equal length compare as text: "007" is below "12".
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Treats a missing member and one of the wrong type alike. Where the two must differ, as for the
// notes, parse calls member directly.
const std::string* stringMember(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

} // namespace

bool UpdateFeed::isVersion(std::string_view version)
{
    // The bound on length also limits how many parts a version from the feed can produce.
    if (version.empty() || version.size() > 64)
        return false;
    for (std::string_view part : parts(version)) {
        if (part.empty())
            return false;
        for (char c : part) {
            if (c < '0' || c > '9')
                return false;
        }
    }
    return true;
}

std::optional<int> UpdateFeed::compareVersions(std::string_view a, std::string_view b)
{
    // Needed before the split: compareNumbers gives a meaningful order only for non-empty runs of
    // digits.
    if (!isVersion(a) || !isVersion(b))
        return std::nullopt;
    const auto left = parts(a);
    const auto right = parts(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // The shorter version is padded with zeros, so "1.4" equals "1.4.0". "1.10" is newer than
        // "1.9" because 10 has more digits than 9.
        const int order = compareNumbers(i < left.size() ? left[i] : "0", i < right.size() ? right[i] : "0");
        if (order != 0)
            return order;
    }
    return 0;
}

Result<UpdateRelease, std::string> UpdateFeed::parse(std::string_view bytes)
{
    // Checked first, so that the UTF-8 scan and the JSON parser never run over an oversized input.
    if (bytes.size() > kMaxBytes)
        return failed(std::string("The update feed is larger than 1 MiB."));
    if (!Text::isValidUtf8(bytes))
        return failed(std::string("The update feed is not UTF-8 text."));
    const std::optional<nlohmann::json> document = JsonRules::parse(bytes);
    if (!document || !document->is_object())
        return failed(std::string("The update feed is not a JSON object."));

    UpdateRelease release;
    const std::string* version = stringMember(*document, "version");
    if (!version || !isVersion(*version))
        return failed(std::string("The update feed has no valid version."));
    release.version = *version;
    const std::string* display = stringMember(*document, "displayVersion");
    if (!display || display->empty())
        return failed(std::string("The update feed has no display version."));
    release.displayVersion = *display;
    // Notes may be absent and then stay unset, but a JSON null is present and not text, so it
    // fails.
    if (const nlohmann::json* notes = member(*document, "notes")) {
        if (!notes->is_string())
            return failed(std::string("The update feed's notes are not text."));
        release.notes = notes->get<std::string>();
    }
    const std::string* url = stringMember(*document, "url");
    if (!url || !UpdateConfiguration::isValidFeedURL(*url))
        return failed(std::string("The update feed's download address is not a valid HTTPS URL."));
    release.url = *url;
    const nlohmann::json* length = member(*document, "length");
    // The unsigned test refuses negative numbers, fractions and quoted digits before the value is
    // read. Zero is refused as well, since an archive cannot be empty.
    if (!length || !length->is_number_unsigned() || length->get<std::uint64_t>() == 0)
        return failed(std::string("The update feed has no valid length."));
    release.length = length->get<std::uint64_t>();
    const std::string* signature = stringMember(*document, "signature");
    // A missing signature and one that is not base64 both leave this empty and share one message.
    // Only the size is tested here; the bytes are handed on for use with the archive.
    std::optional<std::string> raw = signature ? Text::base64Decode(*signature) : std::nullopt;
    if (!raw || raw->size() != kSignatureLength)
        return failed(std::string("The update feed has no valid signature."));
    release.signature = std::move(*raw);
    return release;
}

} // namespace meterly
