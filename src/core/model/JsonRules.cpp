#include "core/model/JsonRules.h"

#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace meterly {

namespace {

using json = nlohmann::json;

// Builds the value as nlohmann's own DOM parser does, refusing documents
// nested deeper than the limit and noting numbers that are not held exactly.
class BoundedParser {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<json>;

    BoundedParser(json& result, bool checkNumbers)
        : m_dom(result, false)
        , m_checkNumbers(checkNumbers)
    {
    }

    std::string inexactNumber;
    bool overflow = false;

    bool null() { return m_dom.null(); }
    bool boolean(bool value) { return m_dom.boolean(value); }
    bool number_integer(json::number_integer_t value) { return m_dom.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return m_dom.number_unsigned(value); }
    bool number_float(json::number_float_t value, const std::string& text)
    {
        // An integer lands here only when 64 bits cannot hold it: written back
        // it would change, in value or at least from integer to fraction. A
        // fraction is written back in the shortest digits that read as the
        // same double; only one that reads as another value (beyond a
        // double's range) cannot be written back.
        if (m_checkNumbers && inexactNumber.empty()
            && (text.find_first_of(".eE") == std::string::npos
                || std::strtod(json(value).dump().c_str(), nullptr) != value))
            inexactNumber = text;
        return m_dom.number_float(value, text);
    }
    bool string(std::string& value) { return m_dom.string(value); }
    bool binary(json::binary_t& value) { return m_dom.binary(value); }
    bool start_object(std::size_t size) { return deeper() && m_dom.start_object(size); }
    bool key(std::string& value) { return m_dom.key(value); }
    bool end_object()
    {
        --m_depth;
        return m_dom.end_object();
    }
    bool start_array(std::size_t size) { return deeper() && m_dom.start_array(size); }
    bool end_array()
    {
        --m_depth;
        return m_dom.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error)
    {
        // 406: a number beyond a double's range; every other error is the text's.
        overflow = error.id == 406;
        return m_dom.parse_error(position, token, error);
    }

private:
    bool deeper() { return ++m_depth <= JsonRules::kMaxDepth; }

    Dom m_dom;
    bool m_checkNumbers;
    std::size_t m_depth = 0;
};

// The text with every number that overflows a double replaced by a marker
// that parses ("[]" is refused by every member reader, like the marker type
// put in its place afterwards); nullopt when there is none.
std::optional<std::string> withoutOverflowingNumbers(std::string_view text, std::string& first)
{
    std::string out;
    bool replaced = false;
    bool inString = false;
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (inString) {
            out += c;
            if (c == '\\' && at + 1 < text.size())
                out += text[++at];
            else if (c == '"')
                inString = false;
            ++at;
            continue;
        }
        if (c == '"')
            inString = true;
        if (c != '-' && !(c >= '0' && c <= '9')) {
            out += c;
            ++at;
            continue;
        }
        std::size_t end = at + 1;
        while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)
            ++end;
        const std::string_view token = text.substr(at, end - at);
        if (json::parse(token, nullptr, false).is_discarded()) {
            if (first.empty())
                first = std::string(token);
            out += "[]";
            replaced = true;
        } else {
            out += token;
        }
        at = end;
    }
    if (!replaced)
        return std::nullopt;
    return out;
}

// Puts the marker type in place of every "[]" the overflow pass wrote. Empty
// arrays the text had itself are not told apart from markers: an empty array
// is refused by every member reader in the same way.
void markOverflows(json& value)
{
    if (value.is_array() && value.empty()) {
        value = json(json::value_t::discarded);
        return;
    }
    if (value.is_structured()) {
        for (json& child : value)
            markOverflows(child);
    }
}

} // namespace

std::optional<JsonRules::Document> JsonRules::parseDocument(std::string_view text, bool checkNumbers)
{
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    Document document;
    BoundedParser parser(document.value, checkNumbers);
    if (json::sax_parse(text.begin(), text.end(), &parser, json::input_format_t::json, true)) {
        document.inexactNumber = std::move(parser.inexactNumber);
        return document;
    }
    if (!parser.overflow)
        return std::nullopt;

    std::string first;
    std::optional<std::string> rewritten = withoutOverflowingNumbers(text, first);
    if (!rewritten)
        return std::nullopt;
    Document marked;
    BoundedParser second(marked.value, checkNumbers);
    if (!json::sax_parse(rewritten->begin(), rewritten->end(), &second, json::input_format_t::json, true))
        return std::nullopt;
    markOverflows(marked.value);
    marked.inexactNumber = checkNumbers ? first : std::string();
    return marked;
}

std::optional<nlohmann::json> JsonRules::parse(std::string_view text)
{
    std::optional<Document> document = parseDocument(text);
    if (!document)
        return std::nullopt;
    return std::move(document->value);
}

const nlohmann::json* JsonRules::member(const nlohmann::json& parent, std::string_view key)
{
    auto it = parent.find(key);
    if (it == parent.end() || it->is_null())
        return nullptr;
    return &*it;
}

void JsonRules::requireObject(const nlohmann::json& value)
{
    if (!value.is_object())
        throw WrongType{};
}

const nlohmann::json* JsonRules::object(const nlohmann::json& parent, std::string_view key)
{
    const nlohmann::json* value = member(parent, key);
    if (value && !value->is_object())
        throw WrongType{};
    return value;
}

std::optional<double> JsonRules::number(const nlohmann::json& parent, std::string_view key)
{
    const nlohmann::json* value = member(parent, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        throw WrongType{};
    return value->get<double>();
}

std::optional<std::int64_t> JsonRules::wholeNumber(const nlohmann::json& parent, std::string_view key)
{
    const nlohmann::json* value = member(parent, key);
    if (!value)
        return std::nullopt;
    if (value->is_number_unsigned()) {
        // The parser keeps every non-negative integer as unsigned.
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(INT64_MAX))
            throw WrongType{};
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double number = value->get<double>();
        // 2^63 itself is out of range; every double below it is representable.
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return static_cast<std::int64_t>(number);
    }
    throw WrongType{};
}

std::optional<std::string> JsonRules::string(const nlohmann::json& parent, std::string_view key)
{
    const nlohmann::json* value = member(parent, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw WrongType{};
    return value->get<std::string>();
}

} // namespace meterly
