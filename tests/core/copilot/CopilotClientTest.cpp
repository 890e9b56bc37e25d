#include "core/copilot/CopilotClient.h"
#include "core/codex/RPCProcess.h"
#include "core/copilot/CopilotQuota.h"
#include "core/model/Pace.h"
#include "core/reader/ProviderReader.h"
#include "core/store/FuelStore.h"

#include "FakeTool.h"
#include "Subprocess.h"
#include "TempDir.h"

#include "Printers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <fstream>

namespace meterly {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const Instant kNow = instantFromUnixSeconds(1'797'400'000); // 2026-12-16 05:46:40 UTC
const Instant kNewYear = instantFromUnixSeconds(1'798'761'600); // 2027-01-01 00:00 UTC

// The chat entry is unlimited with 100 left, so reading it in place of premium_interactions would
// give a visibly different state.
json quotaOf(const json& premium)
{
    return {{"quotaSnapshots",
        {{"chat", {{"isUnlimitedEntitlement", true}, {"remainingPercentage", 100}}},
            {"premium_interactions", premium}}}};
}

json authWith(const json& user)
{
    return {{"authInfo", {{"type", "user"}, {"login", "octo"}, {"copilotUser", user}}}};
}

TEST(CopilotQuota, TheMonthlyWindowFromTheAnswers)
{
    const json auth = authWith({{"quota_reset_date_utc", "2027-01-01T00:00:00.000Z"}, {"copilot_plan", "pro"}});
    const UsageState live = CopilotQuota::stateOf(
        quotaOf({{"isUnlimitedEntitlement", false}, {"entitlementRequests", 300}, {"usedRequests", 177},
            {"remainingPercentage", 41}, {"resetDate", "2026-12-16T05:00:00.000Z"}, {"somethingNew", {1, 2}}}),
        auth, kNow);
    ASSERT_EQ(live.kind(), UsageState::Kind::live);
    EXPECT_EQ(live.summary(), "Copilot CLI");
    EXPECT_EQ(live.snapshot()->monthly(), (FuelWindow{41, kNewYear})) << "the reset is the user's, not resetDate";
    EXPECT_FALSE(live.snapshot()->fiveHour() || live.snapshot()->weekly());

    struct Case {
        const char* name;
        json quota;
        json auth;
        std::optional<double> remaining; // live with this figure, else the summary below
        std::string summary = {};
    };
    const std::string changed = "Copilot unavailable · unexpected answer from the Copilot CLI";
    const Case cases[] = {
        {"no percentage: from entitlement and use", quotaOf({{"entitlementRequests", 300}, {"usedRequests", 177}}),
            auth, 41},
        {"overage reads as empty", quotaOf({{"remainingPercentage", -3.3}, {"overage", 10}}), auth, 0},
        {"used beyond the entitlement, no percentage", quotaOf({{"entitlementRequests", 300}, {"usedRequests", 310}}),
            auth, 0},
        {"no reset known", quotaOf({{"remainingPercentage", 41}}), authWith(json::object()), 41},
        {"unlimited", quotaOf({{"isUnlimitedEntitlement", true}, {"remainingPercentage", 100}}), auth, std::nullopt,
            "Unlimited premium requests"},
        {"no premium requests at all", json{{"quotaSnapshots", {{"chat", json::object()}}}}, auth, std::nullopt,
            "Copilot reports no premium requests"},
        {"snapshots missing", json::object(), auth, std::nullopt, changed},
        {"premium is a string", quotaOf("41 %"), auth, std::nullopt, changed},
        {"percentage is a string", quotaOf({{"remainingPercentage", "41"}}), auth, std::nullopt, changed},
        {"percentage above 100", quotaOf({{"remainingPercentage", 140}}), auth, std::nullopt, changed},
        {"unlimited is a string", quotaOf({{"isUnlimitedEntitlement", "no"}, {"remainingPercentage", 41}}), auth,
            std::nullopt, changed},
        {"zero entitlement", quotaOf({{"entitlementRequests", 0}, {"usedRequests", 0}}), auth, std::nullopt, changed},
        {"reset not a date", quotaOf({{"remainingPercentage", 41}}), authWith({{"quota_reset_date_utc", "soon"}}),
            std::nullopt, changed},
        {"reset a number", quotaOf({{"remainingPercentage", 41}}), authWith({{"quota_reset_date_utc", 1}}),
            std::nullopt, changed},
        {"user an array", quotaOf({{"remainingPercentage", 41}}), json{{"authInfo", {{"copilotUser", {1}}}}},
            std::nullopt, changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UsageState state = CopilotQuota::stateOf(c.quota, c.auth, kNow);
        if (c.remaining) {
            ASSERT_EQ(state.kind(), UsageState::Kind::live);
            ASSERT_TRUE(state.snapshot()->monthly());
            EXPECT_NEAR(state.snapshot()->monthly()->remaining, *c.remaining, 1e-9);
        } else {
            EXPECT_EQ(state, UsageState::unavailable(c.summary));
        }
    }
}

// The figures are as old as the CLI's record of the account: its time is
// the snapshot's, so a record an hour old is stale and one of ten minutes
// says when it was taken; a time to come, or none, is now.
TEST(CopilotQuota, TheRecordsOwnTime)
{
    auto snapshotAt = [](const json& stamp) {
        const json premium = {{"remainingPercentage", 41}};
        const json user = {{"quota_reset_date_utc", "2027-01-01T00:00:00.000Z"},
            {"quota_snapshots", {{"premium_interactions", {{"percent_remaining", 41}, {"timestamp_utc", stamp}}}}}};
        return *CopilotQuota::stateOf(quotaOf(premium), authWith(user), kNow).snapshot();
    };
    auto takenAt = [&](const json& stamp) { return snapshotAt(stamp).observedAt; };
    EXPECT_EQ(takenAt("2026-12-16T04:46:40.000Z"), kNow - Seconds(3600));
    EXPECT_FALSE(FuelStore::isLive(UsageState::live([&] {
        UsageSnapshot hourOld({}, {}, takenAt("2026-12-16T04:46:40.000Z"), "Copilot CLI");
        hourOld.set(WindowKind::monthly, FuelWindow{41, kNewYear});
        return hourOld;
    }()),
        kNow));
    EXPECT_EQ(asOfText(snapshotAt("2026-12-16T05:36:40Z"), kNow, TimeZone::utc()), "as of 05:36");
    EXPECT_EQ(asOfText(snapshotAt("2026-12-16T05:44:40Z"), kNow, TimeZone::utc()), "");
    // Figures another way as old (a cache the status line wrote) keep their texts.
    UsageSnapshot cached({FuelWindow{41, kNewYear}}, {}, kNow - Seconds(600), "Claude Code · status line");
    EXPECT_EQ(asOfText(cached, kNow, TimeZone::utc()), "");
    EXPECT_EQ(takenAt("2026-12-16T06:46:40Z"), kNow) << "a record from the future";
    EXPECT_EQ(takenAt(17), kNow);
    EXPECT_EQ(takenAt("yesterday"), kNow);
}

TEST(CopilotQuota, UtcTimes)
{
    // A date alone means midnight UTC, and a time needs Z or +00:00; an offset of +01:00 is
    // refused, not converted. Fractions count: 2028-02-29 begins at 1,835,395,200, and 12:30:15.5
    // adds 45,015.5 seconds.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"2027-01-01T00:00:00.000Z", 1'798'761'600},
        {"2027-01-01T00:00:00Z", 1'798'761'600},
        {"2027-01-01T00:00:00+00:00", 1'798'761'600},
        {"2027-01-01", 1'798'761'600},
        {"2028-02-29T12:30:15.5Z", 1'835'440'215.5},
        {"1970-01-01T00:00:00Z", 0},
        {"2027-02-29", std::nullopt},
        {"2027-13-01", std::nullopt},
        {"2027-01-01T24:00:00Z", std::nullopt},
        {"2027-01-01T00:00:00", std::nullopt}, // a local time: whose?
        {"2027-01-01T00:00:00+01:00", std::nullopt},
        {"2027-01-01T00:00:00.Z", std::nullopt},
        {"2027-01-01T00:00:00Zjunk", std::nullopt},
        {"27-01-01", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        const std::optional<Instant> parsed = CopilotQuota::parseUtcTime(text);
        ASSERT_EQ(parsed.has_value(), seconds.has_value());
        if (seconds) {
            EXPECT_DOUBLE_EQ(unixSeconds(*parsed), *seconds);
        }
    }
}

// GoogleTest builds a new fixture for each test, so each has a folder of its own. Within one test
// client() writes its launcher to the same path every time, so a client has to be read before the
// next one is made.
class CopilotClientTest : public ::testing::Test {
protected:
    test::TempDir dir;

    CopilotClient client(const std::vector<std::string>& flags, double timeout = 10)
    {
        const auto path = dir / "bin/copilot";
        test::writeLauncher(path, test::fakeProgram("fake_copilot"), flags);
        CopilotClient copilot;
        copilot.executable = path;
        copilot.timeout = timeout;
        copilot.workingDirectory = dir.path();
        return copilot;
    }
};

// An account of its own: the CLI runs with COPILOT_HOME set to its folder
// (the fake answers for the account kept there), and the login names it.
TEST_F(CopilotClientTest, AnAccountInAFolderOfItsOwn)
{
    std::filesystem::create_directories(dir / "copilot-work");
    test::writeText(dir / "copilot-work/fake_copilot.json", R"({"auth": {"authInfo": {"type": "user", "login":
        "octo-work", "copilotUser": {"quota_reset_date_utc": "2099-01-01T00:00:00.000Z"}}}})");
    CopilotClient work = client({});
    work.variables = accountVariables(Provider::copilot, Account{"work", dir / "copilot-work"});
    const UsageState state = work.read();
    ASSERT_EQ(state.kind(), UsageState::Kind::live);
    EXPECT_EQ(state.snapshot()->who, "octo-work");
    EXPECT_EQ(client({}).read().snapshot()->who, "octo");
    EXPECT_EQ(accountVariables(Provider::copilot, Account{}), ChildProcess::Variables{});
}

TEST_F(CopilotClientTest, EveryState)
{
    const UsageState live = client({"--reset", "2099-01-01T00:00:00.000Z"}).read();
    ASSERT_EQ(live.kind(), UsageState::Kind::live);
    EXPECT_EQ(live.snapshot()->monthly(), (FuelWindow{41, instantFromUnixSeconds(4'070'908'800)}));

    const UsageState overage = client({"--state", "overage"}).read();
    ASSERT_EQ(overage.kind(), UsageState::Kind::live);
    EXPECT_EQ(overage.snapshot()->monthly()->remaining, 0);

    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--state", "unlimited"}, "Unlimited premium requests"},
        {{"--state", "signed-out"}, "Not signed in · run copilot login"},
        {{"--state", "no-quota"}, "Copilot CLI 1.0.102 does not report quota"},
        {{"--state", "malformed"}, "Copilot unavailable · unexpected answer from the Copilot CLI"},
        {{"--bad-frame"}, "Copilot unavailable · no usable answer from the Copilot CLI"},
        {{"--auth", R"({"authInfo":{"login":"octo"}})", "--quota", "[]"},
            "Copilot unavailable · no usable answer from the Copilot CLI"},
        {{"--auth", R"({"authInfo":{"login":"octo"}})", "--quota", R"({"quotaSnapshots":[]})"},
            "Copilot unavailable · unexpected answer from the Copilot CLI"},
        // The CLI 1.0.102's answer when the service fails: the body it quotes is left out.
        {{"--state", "signed-out", "--auth",
             R"({"authErrors":["Failed to fetch PAT user login (500): Failed to fetch Copilot user info: 500 )"
             R"(Internal Server Error: {\"login\": \"octo\"}\u2026"]})"},
            "Copilot unavailable · Failed to fetch PAT user login (500): Failed to fetch Copilot user info: 500 "
            "Internal Server Error"},
    };
    for (const auto& [flags, summary] : cases) {
        SCOPED_TRACE(flags.back());
        EXPECT_EQ(client(flags).read(), UsageState::unavailable(summary));
    }
    EXPECT_EQ(CopilotClient{}.read(), UsageState::unavailable("Install the Copilot CLI to connect"));
    CopilotClient missing;
    missing.executable = dir / "missing/copilot";
    EXPECT_EQ(missing.read(), UsageState::unavailable("Copilot unavailable · the Copilot CLI could not be started"));
}

TEST_F(CopilotClientTest, ExactWireConversation)
{
    const auto wire = dir / "wire";
    client({"--record", wire.string()}).read();
    std::ifstream stream(wire);
    std::vector<json> messages;
    for (std::string line; std::getline(stream, line);)
        messages.push_back(json::parse(line));
    const auto request = [](int id, const char* method) {
        return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", json::object()}};
    };
    EXPECT_EQ(messages,
        (std::vector<json>{
            request(1, "connect"), request(2, "account.getQuota"), request(3, "account.getCurrentAuth")}));
    // The CLI's log went to a folder of the read's own, gone with it.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("meterly-copilot-", 0) == 0)
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

TEST_F(CopilotClientTest, AHangEndsAtTheLimitWithNothingLeftRunning)
{
    const auto pidFile = dir / "pid";
    // The clock starts before the launcher is written, which can only lengthen the time and so
    // keeps the lower bound below valid.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client({"--silent", "--ignore-term", "--linger", "--pid-file", pidFile.string()}, 1).read(),
        UsageState::unavailable("Copilot timed out · retry"));
    // The limit, then SIGTERM, which it ignores, then SIGKILL after the grace.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1s + RPCProcess::kTerminationGrace);
    EXPECT_LT(took, 5s);
    // Signal 0 sends nothing and just asks whether the process exists. It would still succeed for
    // a killed child that nobody waited for, so its failure shows the reaping too.
    EXPECT_NE(::kill(std::stoi(test::readText(pidFile)), 0), 0) << "killed and reaped";
}

} // namespace
} // namespace meterly
