#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace meterly {

// The one rule set for every JSON document the system reads: every known
// member is optional, null counts as absent, unknown members are ignored, and
// a known member of the wrong type makes the whole document invalid.
//
// The member readers throw `JsonRules::WrongType`; a decoder catches it at its
// own boundary and turns it into "no document".
namespace JsonRules {
struct WrongType { };

// Deeper documents are refused: no real file comes near, and writing one
// back would recurse as deep.
inline constexpr std::size_t kMaxDepth = 256;

struct Document {
    nlohmann::json value;
    // The first number, as written, that the value does not hold exactly
    // (an integer beyond 64 bits, more digits than a double keeps, 1e400);
    // empty when every number is held exactly. Only filled when asked for.
    std::string inexactNumber;
};

// Strict parse of a whole text; nullopt when it is not one JSON value, holds
// a NUL byte anywhere, or nests deeper than kMaxDepth. A number too large
// for a double does not fail the parse: it becomes a value of no JSON type,
// which every member reader refuses, so it makes a document invalid only
// where somebody reads it.
std::optional<Document> parseDocument(std::string_view text, bool checkNumbers = false);
std::optional<nlohmann::json> parse(std::string_view text);

// The member as an object, or null when missing or null.
const nlohmann::json* object(const nlohmann::json& parent, std::string_view key);
std::optional<double> number(const nlohmann::json& parent, std::string_view key);
// A JSON number that holds a whole value (1 and 1.0 alike) in the 64-bit range.
std::optional<std::int64_t> wholeNumber(const nlohmann::json& parent, std::string_view key);
std::optional<std::string> string(const nlohmann::json& parent, std::string_view key);

// Throws WrongType unless the value is an object.
void requireObject(const nlohmann::json& value);

// The member, or null when missing or null (or `parent` is no object): for
// readers that check each member's type themselves.
const nlohmann::json* member(const nlohmann::json& parent, std::string_view key);

} // namespace JsonRules

} // namespace meterly
