#include "core/time/TimeZone.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace meterly {
namespace {

TEST(TimeZone, OffsetsFromTheDatabaseAndItsRule)
{
    const auto berlin = TimeZone::named("Europe/Berlin");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->offsetAt(1'797'400'000), 3600) << "December 2026";
    EXPECT_EQ(berlin->offsetAt(1'784'000'000), 7200) << "July 2026";
    EXPECT_EQ(berlin->offsetAt(2'225'000'000), 7200) << "July 2040, past the table: the footer rule";
    EXPECT_EQ(berlin->offsetAt(2'240'000'000), 3600) << "December 2040";
    const auto sydney = TimeZone::named("Australia/Sydney");
    ASSERT_TRUE(sydney);
    EXPECT_EQ(sydney->offsetAt(2'240'000'000), 39600) << "southern summer, December 2040";
    EXPECT_EQ(sydney->offsetAt(2'225'000'000), 36000);
    EXPECT_EQ(TimeZone::utc().offsetAt(0), 0);
}

// TZ may hold a POSIX rule instead of a name; it is honoured, not replaced by /etc/localtime.
TEST(TimeZone, CurrentZoneFromAPosixRuleInTZ)
{
    const std::string saved = std::getenv("TZ") ? std::getenv("TZ") : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    const TimeZone zone = TimeZone::current();
    EXPECT_EQ(zone.offsetAt(1'797'400'000), 3600) << "December 2026";
    EXPECT_EQ(zone.offsetAt(1'784'000'000), 7200) << "July 2026";
    // Clocks went forward on 29 March 2026 at 02:00 local (01:00 UTC).
    EXPECT_EQ(zone.offsetAt(1'774'745'999), 3600);
    EXPECT_EQ(zone.offsetAt(1'774'746'000), 7200);
    ::setenv("TZ", "<+0530>-5:30", 1);
    EXPECT_EQ(TimeZone::current().offsetAt(0), 19800);
    EXPECT_FALSE(TimeZone::fromRule("not a rule,"));
    ::setenv("TZ", saved.c_str(), 1);
}

TEST(TimeZone, UnknownOrOutsideNamesAreRefused)
{
    for (const char* name : {"Not/AZone", "", "../../etc/passwd", "/etc/localtime", "Europe/../Europe/Berlin"})
        EXPECT_FALSE(TimeZone::named(name)) << name;
    EXPECT_FALSE(TimeZone::fromTzif("TZif2 but nothing more", "x"));
}

TEST(TimeZone, LocalTimesAroundTransitions)
{
    const auto berlin = TimeZone::named("Europe/Berlin");
    ASSERT_TRUE(berlin);
    // 2026-03-29 02:30 does not exist in Berlin: it becomes 03:30 CEST (01:30 UTC).
    const std::int64_t gap = 1'774'751'400; // 2026-03-29 02:30 as local seconds
    EXPECT_EQ(berlin->instantOfLocal(gap), gap - 3600);
    // 2026-10-25 02:30 happens twice: the first, in CEST (00:30 UTC).
    const std::int64_t repeated = 1'792'895'400; // 2026-10-25 02:30 as local seconds
    EXPECT_EQ(berlin->instantOfLocal(repeated), repeated - 7200);
    EXPECT_EQ(berlin->instantOfLocal(repeated + 86400), repeated + 86400 - 3600);
}

} // namespace
} // namespace meterly
