#include "core/codex/UsageParser.h"

#include <gtest/gtest.h>

#include <vector>

namespace meterly {
namespace {

const Instant kNow = instantFromUnixSeconds(1'800'000'000);
const std::string kFuture = "1800003600"; // an hour after kNow
const Instant kFutureInstant = kNow + Seconds(3600);

// Both strings are pasted in unquoted, so they become JSON numbers exactly as written: a use of
// 100.01 stays 100.01 and a reset of -10 stays negative.
std::string window(const std::string& used, int minutes, const std::string& resets = kFuture)
{
    return R"({"usedPercent":)" + used + R"(,"windowDurationMins":)" + std::to_string(minutes) + R"(,"resetsAt":)"
        + resets + "}";
}

TEST(UsageParser, SelectsTheCodexBucketAndClassifiesByLength)
{
    const std::string codexBucket
        = R"({"limitId":"codex","primary":)" + window("25", 300) + R"(,"secondary":)" + window("60", 10080) + "}";
    const std::string otherBucket
        = R"({"limitId":"other","primary":)" + window("90", 300) + R"(,"secondary":)" + window("90", 10080) + "}";
    const std::string unnamedBucket = R"({"primary":)" + window("10", 300) + "}";
    const FuelWindow fiveHour25{75, kFutureInstant};
    const FuelWindow weekly60{40, kFutureInstant};
    const FuelWindow fiveHour10{90, kFutureInstant};

    struct Case {
        const char* name;
        std::string text;
        std::optional<FuelWindow> fiveHour;
        std::optional<FuelWindow> weekly;
    };
    const std::vector<Case> cases = {
        {"map with codex wins over rateLimits",
            R"({"rateLimits":)" + otherBucket + R"(,"rateLimitsByLimitId":{"codex":)" + codexBucket + R"(,"other":)"
                + otherBucket + "}}",
            fiveHour25, weekly60},
        {"map without codex means no bucket, no fallback",
            R"({"rateLimits":)" + unnamedBucket + R"(,"rateLimitsByLimitId":{"other":)" + otherBucket + "}}",
            std::nullopt, std::nullopt},
        {"empty map falls back to rateLimits without limitId",
            R"({"rateLimits":)" + unnamedBucket + R"(,"rateLimitsByLimitId":{}})", fiveHour10, std::nullopt},
        {"absent map, rateLimits named codex", R"({"rateLimits":)" + codexBucket + "}", fiveHour25, weekly60},
        {"rateLimits named Codex in capitals",
            R"({"rateLimits":{"limitId":"Codex","primary":)" + window("10", 300) + "}}", std::nullopt, std::nullopt},
        {"rateLimits of another limit", R"({"rateLimits":)" + otherBucket + "}", std::nullopt, std::nullopt},
        {"order in the bucket does not matter",
            R"({"rateLimits":{"primary":)" + window("60", 10080) + R"(,"secondary":)" + window("25", 300) + "}}",
            fiveHour25, weekly60},
        {"first window of a length decides even when unusable",
            R"({"rateLimits":{"primary":{"windowDurationMins":300},"secondary":)" + window("25", 300) + "}}",
            std::nullopt, std::nullopt},
        {"lengths must match exactly",
            R"({"rateLimits":{"primary":)" + window("25", 299) + R"(,"secondary":)" + window("25", 10081) + "}}",
            std::nullopt, std::nullopt},
        {"window without a length is skipped",
            R"({"rateLimits":{"primary":{"usedPercent":5},"secondary":)" + window("25", 300) + "}}", fiveHour25,
            std::nullopt},
        {"length written with a fraction of zero",
            R"({"rateLimits":{"primary":{"usedPercent":25,"windowDurationMins":300.0,"resetsAt":1800003600}}})",
            fiveHour25, std::nullopt},
        {"all used", R"({"rateLimits":{"primary":)" + window("100", 300) + "}}", FuelWindow{0, kFutureInstant},
            std::nullopt},
        {"untouched", R"({"rateLimits":{"primary":)" + window("0", 300) + "}}", FuelWindow{100, kFutureInstant},
            std::nullopt},
        {"over 100", R"({"rateLimits":{"primary":)" + window("100.01", 300) + "}}", std::nullopt, std::nullopt},
        {"reset absent", R"({"rateLimits":{"primary":{"usedPercent":5,"windowDurationMins":300}}})",
            FuelWindow{95, std::nullopt}, std::nullopt},
        {"reset zero", R"({"rateLimits":{"primary":)" + window("5", 300, "0") + "}}", FuelWindow{95, std::nullopt},
            std::nullopt},
        {"reset negative", R"({"rateLimits":{"primary":)" + window("5", 300, "-10") + "}}",
            FuelWindow{95, std::nullopt}, std::nullopt},
        {"reset equal to now", R"({"rateLimits":{"primary":)" + window("5", 300, "1800000000") + "}}", std::nullopt,
            std::nullopt},
        {"nulls are absent", R"({"rateLimits":null,"rateLimitsByLimitId":null})", std::nullopt, std::nullopt},
        {"empty object", "{}", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto snapshot = UsageParser::snapshot(c.text, kNow);
        ASSERT_TRUE(snapshot) << c.text;
        EXPECT_EQ(snapshot->fiveHour(), c.fiveHour);
        EXPECT_EQ(snapshot->weekly(), c.weekly);
        EXPECT_EQ(snapshot->observedAt, kNow);
        EXPECT_EQ(snapshot->source, "ChatGPT");
    }
}

// Absent keys and nulls pass in the table above; here one value of the wrong type costs the whole
// snapshot. Compare 300.5 minutes, refused here, with 300.0, which the other table accepts as 300.
TEST(UsageParser, WrongTypesSpoilTheWholeResult)
{
    for (const std::string text : {
             "",
             "[]",
             "not json",
             R"({"rateLimits":{"primary":{"usedPercent":"12","windowDurationMins":300}}})",
             R"({"rateLimits":{"primary":[]}})",
             R"({"rateLimits":{"primary":{"usedPercent":1,"windowDurationMins":300.5}}})",
             R"({"rateLimits":{"primary":{"usedPercent":1,"windowDurationMins":"300"}}})",
             R"({"rateLimits":{"limitId":5}})",
             R"({"rateLimitsByLimitId":[]})",
             R"({"rateLimitsByLimitId":{"codex":7}})",
             // A wrong type anywhere counts, even in a bucket that is not used.
             R"({"rateLimits":{"primary":{"resetsAt":"soon"}},"rateLimitsByLimitId":{"codex":{}}})",
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(UsageParser::snapshot(text, kNow), std::nullopt);
    }
}

} // namespace
} // namespace meterly
