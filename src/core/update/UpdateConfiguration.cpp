#include "core/update/UpdateConfiguration.h"

#include "core/model/JsonRules.h"
#include "core/model/Text.h"
#include "platform/FileIO.h"

#include <nlohmann/json.hpp>

#include <cctype>

namespace meterly {
namespace {

bool isUnreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c)
{
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ','
        || c == ';' || c == '=';
}

// Every character of `part` is one of `extra`, unreserved, a sub-delimiter or
// a complete percent escape.
bool isEncoded(std::string_view part, std::string_view extra)
{
    for (std::size_t i = 0; i < part.size(); ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c == '%') {
            // Both digits must exist before they are read: "%4" at the end is refused, while "%41"
            // passes and the index moves on to its last digit.
            if (i + 2 >= part.size() || !std::isxdigit(static_cast<unsigned char>(part[i + 1]))
                || !std::isxdigit(static_cast<unsigned char>(part[i + 2])))
                return false;
            i += 2;
        } else if (!isUnreserved(c) && !isSubDelimiter(c)
            && extra.find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool isValidHost(std::string_view host)
{
    if (host.empty())
        return false;
    if (host.front() == '[') {
        // Rules out "[]" and a bracket that is never closed. Inside, only hex digits, colons and
        // dots may stand, as in "[::1]".
        if (host.size() < 3 || host.back() != ']')
            return false;
        for (char c : host.substr(1, host.size() - 2)) {
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        return true;
    }
    // No extra characters are allowed, so a colon still left after the port was cut off, as in
    // "a:1:2", makes the host invalid.
    return isEncoded(host, "");
}

} // namespace

std::string UpdateConfiguration::description(ConfigurationError error)
{
    switch (error) {
    case ConfigurationError::invalidFeed: return "The update feed must be a valid HTTPS URL.";
    case ConfigurationError::invalidPublicKey: return "The update signing public key is missing or invalid.";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

bool UpdateConfiguration::managedElsewhere(const nlohmann::json& dictionary)
{
    auto set = [&](const char* key) {
        auto found = dictionary.find(key);
        // Null and the empty string count as unset. A value of another type, such as a number,
        // counts as set, so that validate reports it instead of the build silently passing as
        // managed elsewhere.
        return found != dictionary.end() && !(found->is_string() && found->get<std::string>().empty())
            && !found->is_null();
    };
    // One of the two alone is enough to count as configured; validate then names the one that is
    // missing.
    return !set(kFeedKey) && !set(kPublicKeyKey);
}

bool UpdateConfiguration::isValidFeedURL(std::string_view url)
{
    // The scheme as written: "HTTPS" is not "https".
    constexpr std::string_view prefix = "https://";
    if (url.substr(0, prefix.size()) != prefix)
        return false;
    std::string_view rest = url.substr(prefix.size());
    if (rest.find('#') != std::string_view::npos)
        return false; // a fragment, even an empty one
    // A query may follow the host directly, without a slash, so either character ends the
    // authority.
    const std::size_t authorityEnd = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, authorityEnd);
    // The npos case is handled apart because substr throws when its start lies beyond the end.
    const std::string_view pathAndQuery = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return false; // a user (and maybe a password), even an empty one

    std::string_view host = authority;
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    // A colon inside brackets belongs to the address: "[::1]" has no port, while "[::1]:443" has
    // one because its last colon follows the bracket.
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        const std::string_view port = authority.substr(colon + 1);
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
        }
        // The length is tested first, so stoul sees at most 99999 and cannot throw for range.
        // 65535 passes, 65536 does not, and an empty port after the colon is accepted.
        if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535))
            return false;
        host = authority.substr(0, colon);
    }
    if (!isValidHost(host))
        return false;

    const std::size_t question = pathAndQuery.find('?');
    const std::string_view path = pathAndQuery.substr(0, question);
    // Only the first question mark separates; later ones are part of the query and are allowed
    // there.
    const std::string_view query = question == std::string_view::npos ? "" : pathAndQuery.substr(question + 1);
    return isEncoded(path, ":@/") && isEncoded(query, ":@/?");
}

Result<UpdateConfiguration, UpdateConfiguration::ConfigurationError> UpdateConfiguration::validate(
    const nlohmann::json& dictionary)
{
    // Gives null for a missing key, a value that is no string and a dictionary that is no object,
    // so all three end in the same error below. The pointer refers into the dictionary.
    const auto member = [&](const char* key) -> const nlohmann::json* {
        if (!dictionary.is_object())
            return nullptr;
        const auto found = dictionary.find(key);
        return found != dictionary.end() && found->is_string() ? &*found : nullptr;
    };
    const nlohmann::json* feed = member(kFeedKey);
    if (!feed || !isValidFeedURL(feed->get_ref<const std::string&>()))
        return failed(ConfigurationError::invalidFeed);
    const nlohmann::json* key = member(kPublicKeyKey);
    if (!key)
        return failed(ConfigurationError::invalidPublicKey);
    std::optional<std::string> bytes = Text::base64Decode(key->get_ref<const std::string&>());
    // The length is measured after decoding: the setting is base64 text, but the 32 refers to raw
    // bytes.
    if (!bytes || bytes->size() != kPublicKeyLength)
        return failed(ConfigurationError::invalidPublicKey);
    return UpdateConfiguration{feed->get<std::string>(), std::move(*bytes)};
}

Result<nlohmann::json, std::string> UpdateConfiguration::readInformationDictionary(const std::filesystem::path& file)
{
    const auto text = FileIO::readFile(file, 1 << 20);
    if (!text && text.error() == std::errc::no_such_file_or_directory)
        return failed("The information file " + file.string() + " is missing.");
    if (!text)
        return failed("The information file " + file.string() + " cannot be read: " + text.error().message() + ".");
    std::optional<nlohmann::json> value = JsonRules::parse(*text);
    if (!value || !value->is_object())
        return failed("The information file " + file.string() + " is not a JSON object.");
    return std::move(*value);
}

} // namespace meterly
