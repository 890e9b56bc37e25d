#include "core/model/Text.h"

#include <gtest/gtest.h>

#include <vector>

namespace meterly {
namespace {

TEST(Text, Base64RoundTripsEveryLength)
{
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(Text::base64Decode(Text::base64Encode(bytes)), bytes);
        // Since 37 is odd, the products run through all 256 byte values, including NUL.
        bytes += static_cast<char>(i * 37);
    }
    EXPECT_EQ(Text::base64Encode("~/bin/status.sh"), "fi9iaW4vc3RhdHVzLnNo");
    EXPECT_EQ(Text::base64Encode("ab"), "YWI=");
    EXPECT_EQ(Text::base64Encode("a"), "YQ==");
}

TEST(Text, Base64RefusesAnythingNonCanonical)
{
    // "YR==" and "YWJ=" fail because their last letter sets bits that the padding leaves unused.
    for (const char* text : {"YWI", "YWI=\r", "YWI= ", " YWI=", "YW I=", "YQ=", "Y===", "YW=I",
             "YR==", "YWJ=", "YWI=YWI=", "YW-_", "Zm9v\nYmFy"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Text::base64Decode(text), std::nullopt);
    }
    EXPECT_EQ(Text::base64Decode(""), "");
}

TEST(Text, Utf8Validation)
{
    for (const char* valid : {"", "plain", "caf\xc3\xa9", "\xe2\x80\xa6", "\xf0\x9f\x98\x80"})
        EXPECT_TRUE(Text::isValidUtf8(valid)) << valid;
    // In order: an impossible byte, a cut-off sequence, two overlong forms, a surrogate and a code
    // point above U+10FFFF.
    for (const char* invalid : {"\xff", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
        EXPECT_FALSE(Text::isValidUtf8(invalid));
}

// What a tool prints may hold anything; what reaches the user's terminal is
// plain text of one bounded line.
TEST(Text, PlainLine)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string plain;
    };
    const Case cases[] = {
        {"plain", "codex-cli 0.177.3", 200, "codex-cli 0.177.3"},
        {"a screen drawn: CSI", "\x1b[2J\x1b[H\x1b[1;32m2.1.348\x1b[0m (Claude Code)", 200, "2.1.348 (Claude Code)"},
        {"a title set: OSC ended by BEL and by ST", "\x1b]0;evil\x07v1\x1b]2;x\x1b\\.2", 200, "v1.2"},
        {"controls as spaces, a C1 control out",
            "a\tb\nc\x08"
            "d\x7f\xc2\x9b"
            "31me",
            200, "a b c d 31me"},
        {"broken UTF-8", "caf\xc3 \xff", 200, "caf? ?"},
        {"kept UTF-8 and trimmed", "  \xc3\xa9t\xc3\xa9 \xe2\x80\x94 ok  ", 200, "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 ok"},
        {"bounded in characters",
            "ab\xc3\xa9"
            "cd",
            3, "ab\xc3\xa9\xe2\x80\xa6"},
        {"an escape at the very end", "v1\x1b", 200, "v1"},
        {"nothing left", "\x1b[2J\x1b[H", 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Text::plainLine(c.text, c.limit), c.plain);
    }
}

} // namespace
} // namespace meterly
