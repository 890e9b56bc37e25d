// `--check-updater-configuration` against an installation of its own: a copy
// of the executable beside the build's GUI module and an Info.json per case.
#include "Subprocess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace meterly::test;
namespace fs = std::filesystem;

namespace {

// A key the updater accepts. The http case uses it too, so that the feed is the one thing wrong
// there.
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

// An installation tree built anew for the test. The executable is copied, not linked, because a
// link would resolve to the build's folder instead of this prefix.
class UpdaterMode : public ::testing::Test {
protected:
    TempDir prefix;
    // Initialised from `prefix`, so it has to be declared after it.
    fs::path executable = prefix.path() / "bin/meterly";

    void SetUp() override
    {
        fs::create_directories(prefix.path() / "bin");
        fs::create_directories(prefix.path() / "lib");
        fs::create_directories(prefix.path() / "share/meterly");
        fs::copy_file(meterlyBinary(), executable);
        // The module folder is found two levels up from the binary: `build/bin/meterly` leads to
        // `build/lib/meterly`.
        fs::create_directory_symlink(
            meterlyBinary().parent_path().parent_path() / "lib/meterly", prefix.path() / "lib/meterly");
    }

    // Replaces Info.json and runs the check once. With nullopt the file of the previous case is
    // removed and none is written.
    ProcessResult check(const std::optional<std::string>& information)
    {
        const fs::path file = prefix.path() / "share/meterly/Info.json";
        fs::remove(file);
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the process starts.
        if (information)
            std::ofstream(file) << *information;
        return runProcess(
            {executable.string(), "--check-updater-configuration"}, "", {{"HOME", prefix.path().string()}});
    }
};

// Nothing is escaped, so neither argument may contain a quote or a backslash.
std::string dictionary(const std::string& feed, const std::string& key)
{
    return "{\"MeterlyUpdateFeedURL\": \"" + feed + "\", \"MeterlyUpdatePublicKey\": \"" + key + "\"}";
}

} // namespace

TEST_F(UpdaterMode, PrintsTheFeedAndStartsOrSaysWhyNot)
{
    const std::string invalidFeed
        = "Meterly Updater configuration invalid: The update feed must be a valid HTTPS URL.\n";
    const std::string invalidKey
        = "Meterly Updater configuration invalid: The update signing public key is missing or invalid.\n";
    struct Case {
        const char* name;
        std::optional<std::string> information;
        int status;
        std::string out;
        std::string err;
    };
    // INFO stands for the path of Info.json, which is unknown until the temporary folder exists.
    const Case cases[] = {
        {"valid", dictionary("https://updates.example.com:8443/feed.json?channel=stable", kKey), 0,
            "Update feed: https://updates.example.com:8443/feed.json?channel=stable\n"
            "Meterly Updater configuration and startup: valid\n",
            ""},
        {"no Info.json", std::nullopt, 1, "",
            "Meterly Updater configuration invalid: The information file INFO is missing.\n"},
        {"unreadable Info.json", std::string("{"), 1, "",
            "Meterly Updater configuration invalid: The information file INFO is not a JSON object.\n"},
        {"feed over http", dictionary("http://updates.example.com/feed.json", kKey), 1, "", invalidFeed},
        {"bad key", dictionary("https://updates.example.com/feed.json", "AAAA"), 1, "", invalidKey},
        {"empty key", dictionary("https://updates.example.com/feed.json", ""), 1, "", invalidKey},
    };
    // The cases share one installation; just the information file changes between them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = check(c.information);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        std::string err = c.err;
        // Swaps the four letters for the real path; messages without them are compared as they
        // stand.
        if (const auto at = err.find("INFO"); at != std::string::npos)
            err.replace(at, 4, (prefix.path() / "share/meterly/Info.json").string());
        EXPECT_EQ(result.err, err);
    }
}
