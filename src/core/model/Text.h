#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// Small text services: strict base64 (RFC 4648, standard alphabet, padded) and
// UTF-8 validation.
namespace Text {
std::string base64Encode(std::string_view bytes);
// nullopt for anything but canonical padded base64 without white space.
std::optional<std::string> base64Decode(std::string_view text);
bool isValidUtf8(std::string_view bytes);
// ASCII letters lowered; every other byte as it is.
std::string lowercased(std::string_view text);
// A line safe to show and to print to a terminal: escape sequences (CSI, OSC,
// and the rest) and C1 controls taken out, the other control characters (line
// breaks, tabs) as spaces, invalid UTF-8 as "?", white space at both ends
// trimmed, and at most `limit` characters (with "…" after them).
std::string plainLine(std::string_view text, std::size_t limit);
// A tool's or a service's message as a clause of one of ours (after a " · "
// or a colon): a plain line of at most `limit` characters, without the full
// stop it ended with.
std::string clause(std::string_view text, std::size_t limit);
inline bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace Text

} // namespace meterly
