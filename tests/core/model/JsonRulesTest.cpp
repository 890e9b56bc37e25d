/*
 * Feeds hand-written JSON text through the parser and then through the typed member readers.
 * Parsing and reading are separate steps: a document can be accepted while one of its numbers
 * still throws WrongType when that member is read. The readers have three outcomes, namely a
 * value, an empty result for an absent or null member, and WrongType for a mismatch. Other cases
 * fix which texts are refused outright and which numbers are reported as not held exactly.
 */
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
    // Whole is judged by value, not spelling: 300.0 is accepted and 300.5 throws.
    // 9223372036854775807 is the largest signed 64-bit integer, so one more must throw instead of
    // wrapping. Null and a missing member both give nullopt, while the quoted "300" is never
    // converted.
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
        // A failed ASSERT leaves the whole test, not just this row, which keeps the dereferences
        // below from touching an empty result.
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
    // Objects come back as pointers, so absence is nullptr here where the string reader uses
    // nullopt.
    EXPECT_NE(JsonRules::object(*document, "o"), nullptr);
    EXPECT_EQ(JsonRules::object(*document, "missing"), nullptr);
    EXPECT_THROW(JsonRules::string(*document, "n"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::object(*document, "s"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::number(*document, "o"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::requireObject(nlohmann::json::array()), JsonRules::WrongType);
}

TEST(JsonRules, DocumentsThatAreRefused)
{
    // Builds all the openers and then all the closers, so depth 2 with square brackets gives [[]].
    auto nested
        = [](std::size_t depth, char open, char close) { return std::string(depth, open) + std::string(depth, close); };
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The explicit lengths 15 and 3 keep the embedded NUL in the string; without them construction
    // would stop at it and the text would be a valid document.
    const std::vector<Case> cases = {
        {"NUL after a document", std::string("{\"a\":1}\0{\"b\":2}", 15), false},
        {"NUL alone at the end", std::string("{}\0", 3), false},
        {"arrays at the depth limit", nested(JsonRules::kMaxDepth, '[', ']'), true},
        {"arrays one deeper", nested(JsonRules::kMaxDepth + 1, '[', ']'), false},
        {"100,000 levels", nested(100'000, '[', ']'), false},
        {"objects one deeper",
            [] {
                std::string text;
                // Running up to and including kMaxDepth opens kMaxDepth + 1 objects, matching the
                // number of closing braces added below.
                for (std::size_t i = 0; i <= JsonRules::kMaxDepth; ++i)
                    text += "{\"a\":";
                return text + "1" + std::string(JsonRules::kMaxDepth + 1, '}');
            }(),
            false},
        {"a number beyond a double", R"({"a":1e400})", true},
        {"a broken document with a large number", R"({"a":1e400,})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonRules::parse(c.text).has_value(), c.valid);
    }
}

TEST(JsonRules, NumbersBeyondADoubleSpoilOnlyTheMembersThatAreRead)
{
    // 2e308 is also too large, as a double ends near 1.8e308. It sits in a list that is not read
    // here, so it must not disturb reading "ok".
    const auto document = JsonRules::parse(R"({"big":1e400,"small":-1E+999,"list":[2e308],"ok":7,"text":"1e400"})");
    ASSERT_TRUE(document);
    EXPECT_THROW(JsonRules::number(*document, "big"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::string(*document, "big"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::object(*document, "small"), JsonRules::WrongType);
    EXPECT_THROW(JsonRules::wholeNumber(*document, "small"), JsonRules::WrongType);
    EXPECT_EQ(JsonRules::number(*document, "ok"), 7);
    EXPECT_EQ(JsonRules::string(*document, "text"), "1e400") << "a string is not a number";
}

TEST(JsonRules, NumbersNotHeldExactlyAreNamed)
{
    struct Case {
        const char* text;
        const char* inexact; // empty: held exactly
    };
    // The second row holds the unsigned 64-bit maximum and the signed minimum; the next two step
    // one past each and are named. With two offending numbers the first is reported, so 1e400 wins
    // over 1e500. Digits inside a string do not count.
    const std::vector<Case> cases = {
        {"[1.5, 1e2, 100, -0.0, 0.1, 1E-7, 2.5e+3, 0.000125]", ""},
        {"[18446744073709551615, -9223372036854775808]", ""},
        {"[18446744073709551616]", "18446744073709551616"},
        {"[1, -9223372036854775809]", "-9223372036854775809"},
        {"[1000000000000000000000000000000]", "1000000000000000000000000000000"},
        // More digits than a double keeps: written back shorter, read as the same value.
        {"[0.10000000000000000000001, 874794.1459219248, 5e-324]", ""},
        {R"({"a":1e400,"b":1e500})", "1e400"},
        {R"({"text":"18446744073709551616"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto document = JsonRules::parseDocument(c.text, true);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->inexactNumber, c.inexact);
        EXPECT_EQ(JsonRules::parseDocument(c.text)->inexactNumber, "") << "only looked for when asked";
    }
}

} // namespace
} // namespace meterly
