#include "core/model/JsonRules.h"

#include <gtest/gtest.h>

#include <vector>

namespace meterly {
namespace {

TEST(JsonRules, WholeNumbers)
{
    struct Case {
        const char* text;
        std::optional<std::int64_t> expected;
        bool wrongType;
    };
    const std::vector<Case> cases = {
        {R"({"n":300})", 300, false},
        {R"({"n":300.0})", 300, false},
        {R"({"n":-5})", -5, false},
        {R"({"n":9223372036854775807})", INT64_MAX, false},
        {R"({"n":null})", std::nullopt, false},
        {R"({})", std::nullopt, false},
        {R"({"n":300.5})", std::nullopt, true},
        {R"({"n":"300"})", std::nullopt, true},
        {R"({"n":9223372036854775808})", std::nullopt, true},
        {R"({"n":1e19})", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto document = JsonRules::parse(c.text);
        ASSERT_TRUE(document);
        if (c.wrongType) {
            EXPECT_THROW(JsonRules::wholeNumber(*document, "n"), JsonRules::WrongType);
        } else {
            EXPECT_EQ(JsonRules::wholeNumber(*document, "n"), c.expected);
        }
    }
}

TEST(JsonRules, MemberTypes)
{
    const auto document = JsonRules::parse(R"({"s":"x","o":{},"n":1,"z":null})");
    ASSERT_TRUE(document);
    EXPECT_EQ(JsonRules::string(*document, "s"), "x");
    EXPECT_EQ(JsonRules::string(*document, "z"), std::nullopt);
    EXPECT_NE(JsonRules::object(*document, "o"), nullptr);
    EXPECT_EQ(JsonRules::object(*document, "missing"), nullptr);
    EXPECT_THROW(JsonRules::string(*document, "n"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::object(*document, "s"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::number(*document, "o"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::requireObject(nlohmann::json::array()), JsonRules::WrongType);
}

} // namespace
} // namespace meterly
