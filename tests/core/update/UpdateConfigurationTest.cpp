/*
 * Checks the rules for the update feed URL and the base64 public key, and the reading of the
 * dictionary that holds both from a JSON file. validate() gives either a configuration or a single
 * error, and it judges the feed before the key. The tables therefore pair a URL under test with a
 * good key, and a key under test with a good feed. readInformationDictionary() comes earlier in
 * the chain and reports its faults as whole sentences.
 */
#include "core/update/UpdateConfiguration.h"

#include "TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace meterly;
using Error = UpdateConfiguration::ConfigurationError;

namespace {

// 32 bytes make 44 base64 characters with one "=" at the end. The cases with 31 and 33 bytes end
// in two and in none, so they are well-formed base64 of the wrong length.
const std::string kKey32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="; // bytes 0..31

// nullopt stands for a valid dictionary, so a table can hold success and failure in one column.
std::optional<Error> errorOf(const nlohmann::json& dictionary)
{
    const auto result = UpdateConfiguration::validate(dictionary);
    if (result)
        return std::nullopt;
    return result.error();
}

} // namespace

TEST(UpdateConfiguration, FeedRules)
{
    struct Case {
        const char* url;
        bool valid;
    };
    // Some close pairs: an empty query ("?") is accepted but an empty fragment ("#") is not, and
    // %20 is a whole escape while %2 is cut short. Port 99999 is above the highest possible port,
    // 65535. The scheme must be in lower case, and a leading space is not trimmed.
    const Case cases[] = {
        {"https://updates.example.com/feed.json", true},
        {"https://host:8443/f?x=1", true},
        {"https://host/f?", true},
        {"https://[::1]:8443/f", true},
        {"https://127.0.0.1/", true},
        {"https://host", true},
        {"https://h%C3%A9te/f%20g", true},
        {"http://host/f", false},
        {"HTTPS://host/f", false},
        {"Https://host/f", false},
        {"ftp://host/f", false},
        {"https:///f", false},
        {"https:/host/f", false},
        {"https:host", false},
        {"https://@host/f", false},
        {"https://user@host/f", false},
        {"https://user:pw@host/f", false},
        {"https://:pw@host/f", false},
        {"https://host/f#", false},
        {"https://host/f#top", false},
        {"https://host/f g", false},
        {"https://host/f%2", false},
        {"https://host:port/f", false},
        {"https://host:99999/f", false},
        {"https://[::1/f", false},
        {"", false},
        {" https://host/f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UpdateConfiguration::isValidFeedURL(c.url), c.valid);
        // The key is good in every round, so a refusal can only come from the feed, and validate()
        // must agree with isValidFeedURL().
        const auto result
            = UpdateConfiguration::validate({{"MeterlyUpdateFeedURL", c.url}, {"MeterlyUpdatePublicKey", kKey32}});
        EXPECT_EQ(result.ok(), c.valid);
        if (result) {
            // The URL is kept exactly as written, percent escapes included.
            EXPECT_EQ(result->feedURL, c.url);
            EXPECT_EQ(result->publicKey.size(), 32u);
        }
    }
}

TEST(UpdateConfiguration, RulesInOrder)
{
    const std::string feed = "https://host/feed.json";
    struct Case {
        const char* name;
        nlohmann::json dictionary;
        std::optional<Error> error;
    };
    // The key cases keep a valid feed, as the feed's error would otherwise hide theirs. The line
    // break and the trailing space are added to a correct key, so a decoder that skips white space
    // would wrongly accept them. The URL-safe key has the right length and differs only in using -
    // and _, which take the place of + and / in that alphabet.
    const Case cases[] = {
        {"empty dictionary", nlohmann::json::object(), Error::invalidFeed},
        {"not an object", nlohmann::json::array(), Error::invalidFeed},
        {"feed not a string", {{"MeterlyUpdateFeedURL", 1}, {"MeterlyUpdatePublicKey", kKey32}}, Error::invalidFeed},
        {"bad feed and no key: the feed decides", {{"MeterlyUpdateFeedURL", "http://host/f"}}, Error::invalidFeed},
        {"key missing", {{"MeterlyUpdateFeedURL", feed}}, Error::invalidPublicKey},
        {"key not a string", {{"MeterlyUpdateFeedURL", feed}, {"MeterlyUpdatePublicKey", 32}}, Error::invalidPublicKey},
        {"key empty", {{"MeterlyUpdateFeedURL", feed}, {"MeterlyUpdatePublicKey", ""}}, Error::invalidPublicKey},
        {"key of 31 bytes",
            {{"MeterlyUpdateFeedURL", feed},
                {"MeterlyUpdatePublicKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="}},
            Error::invalidPublicKey},
        {"key of 33 bytes",
            {{"MeterlyUpdateFeedURL", feed},
                {"MeterlyUpdatePublicKey", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g"}},
            Error::invalidPublicKey},
        {"key with a line break",
            {{"MeterlyUpdateFeedURL", feed},
                {"MeterlyUpdatePublicKey", kKey32.substr(0, 20) + "\n" + kKey32.substr(20)}},
            Error::invalidPublicKey},
        {"key with a trailing space", {{"MeterlyUpdateFeedURL", feed}, {"MeterlyUpdatePublicKey", kKey32 + " "}},
            Error::invalidPublicKey},
        {"key in the URL-safe alphabet",
            {{"MeterlyUpdateFeedURL", feed},
                {"MeterlyUpdatePublicKey", "-_-_AwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}},
            Error::invalidPublicKey},
        {"valid", {{"MeterlyUpdateFeedURL", feed}, {"MeterlyUpdatePublicKey", kKey32}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.dictionary), c.error);
    }
    EXPECT_EQ(UpdateConfiguration::description(Error::invalidFeed), "The update feed must be a valid HTTPS URL.");
    EXPECT_EQ(UpdateConfiguration::description(Error::invalidPublicKey),
        "The update signing public key is missing or invalid.");
}

TEST(UpdateConfiguration, InformationDictionaryFile)
{
    test::TempDir dir;
    const auto file = dir.path() / "Info.json";
    // Each fault says what it is: never an empty dictionary, which would read
    // as updates managed elsewhere.
    const auto missing = UpdateConfiguration::readInformationDictionary(file);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "The information file " + file.string() + " is missing.");
    for (const char* text : {"", "not json", "[1]"}) {
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before it is read. Opening it also empties the file left by the round before.
        std::ofstream(file) << text;
        const auto broken = UpdateConfiguration::readInformationDictionary(file);
        ASSERT_FALSE(broken) << text;
        // "[1]" is valid JSON but no object, and it gets the same message as text that cannot be
        // parsed.
        EXPECT_EQ(broken.error(), "The information file " + file.string() + " is not a JSON object.") << text;
    }
    std::filesystem::remove(file);
    // A folder of the same name exists but cannot be read as a file, so the message ends with the
    // system's own reason instead of calling it missing.
    std::filesystem::create_directory(file);
    const auto folder = UpdateConfiguration::readInformationDictionary(file);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "The information file " + file.string() + " cannot be read: Is a directory.");
    std::filesystem::remove(file);
    std::ofstream(file) << R"({"MeterlyUpdateFeedURL": "https://h/f", "MeterlyUpdatePublicKey": ""})";
    // The empty key does no harm here: reading only asks for a JSON object, and judging the values
    // is left to validate().
    EXPECT_EQ((*UpdateConfiguration::readInformationDictionary(file))["MeterlyUpdateFeedURL"], "https://h/f");
}
