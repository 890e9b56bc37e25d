#include "core/model/JsonRules.h"

#include <cmath>
#include <cstdint>

namespace meterly {

std::optional<nlohmann::json> JsonRules::parse(std::string_view text)
{
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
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
