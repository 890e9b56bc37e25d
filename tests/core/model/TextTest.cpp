/*
 * Checks that base64 survives a round trip and has a single accepted spelling, and that malformed
 * UTF-8 is rejected.
 */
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

} // namespace
} // namespace meterly
