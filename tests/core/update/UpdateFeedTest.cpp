/*
 * Checks that a feed document either parses into typed fields or fails with a readable reason, and
 * that version strings are ordered numerically. The parsing tests begin with one valid JSON
 * document, built anew on each call, and serialise it before parsing. Rejection cases spoil a
 * single field of it, so the reason reported can be tied to that field. Version ordering is tested
 * separately, on plain strings.
 */
#include "core/update/UpdateFeed.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace meterly;

namespace {

nlohmann::json release()
{
    // The signature is 88 base64 characters, padding included, which decode to 64 bytes.
    return {{"version", "1.4.0"}, {"displayVersion", "1.4"}, {"notes", "Faster."},
        {"url", "https://example.com/meterly-1.4.0-linux-x86_64.tar.gz"}, {"length", 1234567},
        {"signature", std::string(86, 'A') + "=="}};
}

} // namespace

TEST(UpdateFeed, AWellFormedRelease)
{
    const auto parsed = UpdateFeed::parse(release().dump());
    // Must be fatal: the lines below dereference the result.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->version, "1.4.0");
    EXPECT_EQ(parsed->displayVersion, "1.4");
    EXPECT_EQ(parsed->notes, "Faster.");
    EXPECT_EQ(parsed->url, "https://example.com/meterly-1.4.0-linux-x86_64.tar.gz");
    EXPECT_EQ(parsed->length, 1234567u);
    // The parsed field holds decoded bytes rather than the base64 text, hence 64 and not 88.
    EXPECT_EQ(parsed->signature, std::string(64, '\0'));

    // Notes may be left out, but when present they must be text: the table below has null
    // rejected.
    nlohmann::json withoutNotes = release();
    withoutNotes.erase("notes");
    ASSERT_TRUE(UpdateFeed::parse(withoutNotes.dump()).ok());
    EXPECT_FALSE(UpdateFeed::parse(withoutNotes.dump())->notes.has_value());
}

TEST(UpdateFeed, MalformedFeedsSayWhy)
{
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        const char* reason;
    };
    // The 88 asterisks have the right encoded length, so only their alphabet is wrong, while
    // "AAAA" is valid base64 for just 3 bytes.
    const Case cases[] = {
        {"version missing", [](nlohmann::json& j) { j.erase("version"); }, "no valid version"},
        {"version not dotted integers", [](nlohmann::json& j) { j["version"] = "1.4-beta"; }, "no valid version"},
        {"version a number", [](nlohmann::json& j) { j["version"] = 1.4; }, "no valid version"},
        {"display version empty", [](nlohmann::json& j) { j["displayVersion"] = ""; }, "no display version"},
        {"notes not text", [](nlohmann::json& j) { j["notes"] = nullptr; }, "notes are not text"},
        {"download over http", [](nlohmann::json& j) { j["url"] = "http://example.com/a.tar.gz"; },
            "not a valid HTTPS URL"},
        {"length zero", [](nlohmann::json& j) { j["length"] = 0; }, "no valid length"},
        {"length negative", [](nlohmann::json& j) { j["length"] = -5; }, "no valid length"},
        {"length a fraction", [](nlohmann::json& j) { j["length"] = 12.5; }, "no valid length"},
        {"length as text", [](nlohmann::json& j) { j["length"] = "12"; }, "no valid length"},
        {"signature too short", [](nlohmann::json& j) { j["signature"] = "AAAA"; }, "no valid signature"},
        {"signature not base64", [](nlohmann::json& j) { j["signature"] = std::string(88, '*'); },
            "no valid signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps one case's damage out of the next.
        nlohmann::json document = release();
        c.change(document);
        const auto parsed = UpdateFeed::parse(document.dump());
        ASSERT_FALSE(parsed.ok());
        EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
    }
    // The explicit 18 carries the string past its embedded NUL; without it, construction would
    // stop after the 15-byte object.
    for (const std::string& text :
        {std::string("[]"), std::string("not json"), std::string("{\"version\":\"1\"}\0x", 18),
            std::string("\xff\xfe{}"), std::string(UpdateFeed::kMaxBytes + 1, ' ')}) {
        EXPECT_FALSE(UpdateFeed::parse(text).ok()) << text.substr(0, 20);
    }
}

TEST(UpdateFeed, VersionsCompareAsDottedIntegers)
{
    struct Case {
        const char* a;
        const char* b;
        // Empty means the pair can't be compared because one side is malformed.
        std::optional<int> order;
    };
    // Missing parts count as zero, so 1.4 equals 1.4.0, and 10 beats 9 as a number. The 20-digit
    // parts exceed 64 bits, so converting them to a built-in integer would overflow.
    const Case cases[] = {
        {"1.4.0", "1.4.0", 0},
        {"1.4", "1.4.0", 0},
        {"1.10.0", "1.9.9", 1},
        {"2", "1.99.99", 1},
        {"0.1.0", "0.1.1", -1},
        {"01.4", "1.4", 0},
        {"99999999999999999999.0", "99999999999999999998.9", 1},
        {"1.4.0", "1.4.a", std::nullopt},
        {"", "1", std::nullopt},
        {"1..4", "1.4", std::nullopt},
        {"1.4.", "1.4", std::nullopt},
        {"v1.4", "1.4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(UpdateFeed::compareVersions(c.a, c.b), c.order);
        // Tests for presence, not value, so equal pairs (order 0) are swapped and checked too.
        if (c.order) {
            EXPECT_EQ(UpdateFeed::compareVersions(c.b, c.a), -*c.order);
        }
    }
}
