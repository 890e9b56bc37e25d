#include "cli/HistoryMode.h"

#include "FakeReaders.h"
#include "Subprocess.h"
#include "TempDir.h"
#include "core/history/SqliteDatabase.h"
#include "core/time/IsoTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace meterly;

namespace {

std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string exported(const HostPaths& paths)
{
    Output out, err;
    EXPECT_EQ(runHistory({}, out, err, paths, currentInstant()), 0);
    EXPECT_EQ(err.text(), "");
    return out.text();
}

} // namespace

// A record written by the Meterly before accounts and scopes (schema version
// 1, its rows exported as history-v1.csv) is read as it is, brought to
// version 2 in place by the first writer with every row kept, exported the
// same but for the two new columns, and left alone by the next writer.
TEST(HistoryMode, AVersionOneRecordIsMigratedRowForRow)
{
    test::TempDir home;
    const HostPaths paths{home.path()};
    const std::filesystem::path path = UsageHistory::location(paths);
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(test::fixture("history-v1.sqlite"), path);

    std::string expected;
    std::istringstream before(readAll(test::fixture("history-v1.csv")));
    for (std::string line; std::getline(before, line);)
        expected += line + (expected.empty() ? ",account,scope\n" : ",,\n");
    EXPECT_EQ(exported(paths), expected) << "read before it is brought up to date";

    const auto version = [&path] {
        SqliteDatabase db = SqliteDatabase::open(path, SqliteDatabase::Mode::readOnly);
        return db.readInteger("PRAGMA user_version").value_or(-1);
    };
    EXPECT_EQ(version(), 1);
    std::vector<std::string> lines;
    UsageHistory::Log log = [&lines](const std::string& line) { lines.push_back(line); };
    {
        UsageHistory::openForRecording(path, currentInstant(), log);
    }
    EXPECT_EQ(version(), 2);
    EXPECT_EQ(exported(paths), expected);
    const std::string migrated = readAll(path);

    {
        UsageHistory::openForRecording(path, currentInstant(), log);
    }
    EXPECT_EQ(readAll(path), migrated) << "a second start changes nothing";
    EXPECT_EQ(exported(paths), expected);
    EXPECT_TRUE(lines.empty());
}

// A provider of the tests' own is recorded and exported by the names its row
// of the table gives, and --provider takes it.
TEST(HistoryMode, AProviderOfTheTestsOwn)
{
    test::TempDir home;
    const HostPaths paths{home.path()};
    const Provider provider = test::TestProvider::provider();
    const Instant now = currentInstant();
    const Instant at = instantFromUnixSeconds(std::floor(unixSeconds(now)) - 60);
    const Instant reset = instantFromUnixSeconds(std::floor(unixSeconds(now)) + 86400);
    {
        UsageHistory history = UsageHistory::openForRecording(UsageHistory::location(paths), now, {});
        ASSERT_EQ(history.record(provider, test::TestProvider::snapshot(at, 70, reset), now), 1);
    }
    Output out, err;
    HistoryRequest request;
    request.provider = "testgauge";
    ASSERT_EQ(runHistory(request, out, err, paths, now), 0) << err.text();
    EXPECT_EQ(out.text(),
        std::string(kHistoryCsvHeader) + isoTime(at) + ",testgauge,monthly,30," + isoTime(reset) + ",testGauge,,\n");
}
