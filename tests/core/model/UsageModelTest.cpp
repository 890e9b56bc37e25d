#include "core/model/UsageState.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace meterly {
namespace {

const Instant kNow = instantFromUnixSeconds(1'797'400'000);

TEST(Provider, RawValuesAndDisplayNamesInDeclarationOrder)
{
    // Copilot comes after the others everywhere; its number is stored in the history.
    ASSERT_GE(allProviders().size(), 4u);
    EXPECT_EQ(allProviders()[0], Provider::chatGPT);
    EXPECT_EQ(allProviders()[1], Provider::claude);
    EXPECT_EQ(allProviders()[2], Provider::grokBot);
    EXPECT_EQ(allProviders()[3], Provider::copilot);
    EXPECT_EQ(rawValue(Provider::chatGPT), "chatGPT");
    EXPECT_EQ(rawValue(Provider::claude), "claude");
    EXPECT_EQ(rawValue(Provider::grokBot), "grokBot");
    EXPECT_EQ(rawValue(Provider::copilot), "copilot");
    EXPECT_EQ(displayName(Provider::chatGPT), "ChatGPT");
    EXPECT_EQ(displayName(Provider::claude), "Claude");
    EXPECT_EQ(displayName(Provider::grokBot), "GrokBot");
    EXPECT_EQ(displayName(Provider::copilot), "Copilot");
}

TEST(Provider, FromRawValueIsExactAndCaseSensitive)
{
    // Going through the whole list means a newly added provider is covered too: its raw value has
    // to map back to itself.
    for (Provider provider : allProviders())
        EXPECT_EQ(providerFromRawValue(rawValue(provider)), provider);
    // Display names are not accepted as raw values, and neither case nor a trailing space is
    // forgiven.
    for (const char* raw : {"ChatGPT", "Claude", "grokbot", "", "chatGPT "})
        EXPECT_EQ(providerFromRawValue(raw), std::nullopt) << raw;
}

TEST(UsageState, SummaryOfEveryCase)
{
    const FuelWindow window{40, std::nullopt};
    struct Case {
        const char* name;
        UsageState state;
        std::string summary;
    };
    // A live state shows its source as long as it has either window; with neither, a fixed
    // sentence replaces the source. Demo ignores the source even with both windows present, so
    // sample data cannot pass for real usage. An unavailable state passes its message through
    // unchanged.
    const std::vector<Case> cases = {
        {"unavailable", UsageState::unavailable("Codex timed out · retry"), "Codex timed out · retry"},
        {"unsupported", UsageState::unsupported(Provider::grokBot), "GrokBot · No usage data"},
        {"live weekly only", UsageState::live({std::nullopt, window, kNow, "ChatGPT"}), "ChatGPT"},
        {"live five-hour only", UsageState::live({window, std::nullopt, kNow, "Claude Code · /usage"}),
            "Claude Code · /usage"},
        {"live without windows", UsageState::live({std::nullopt, std::nullopt, kNow, "ChatGPT"}),
            "No matching quota windows"},
        {"demo ignores its source", UsageState::demo({window, window, kNow, "ChatGPT"}), "DEMO · Sample data"},
        {"loading", UsageState::loading(), "Checking usage\u2026"},
        {"authRequired", UsageState::authRequired(), "Sign in with Codex"},
        {"freePlan", UsageState::freePlan(), "Free plan · fuel hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.state.summary(), c.summary);
    }
}

TEST(UsageState, DemoStates)
{
    const UsageState chatGPT = demoState(Provider::chatGPT, kNow);
    // Asserting the kind first guards the snapshot dereference that follows.
    ASSERT_EQ(chatGPT.kind(), UsageState::Kind::demo);
    // Resets are offsets from the time passed in, here 2 hours and 5 days, so demo windows are
    // always still running when created.
    EXPECT_EQ(*chatGPT.snapshot(),
        (UsageSnapshot{FuelWindow{34, kNow + Seconds(7'200)}, FuelWindow{52, kNow + Seconds(432'000)}, kNow, "Demo"}));

    const UsageState claude = demoState(Provider::claude, kNow);
    ASSERT_EQ(claude.kind(), UsageState::Kind::demo);
    EXPECT_EQ(*claude.snapshot(),
        (UsageSnapshot{FuelWindow{72, kNow + Seconds(12'600)}, FuelWindow{19, kNow + Seconds(259'200)}, kNow, "Demo"}));

    // This provider has no demo figures and stays unsupported even in demo mode.
    EXPECT_EQ(demoState(Provider::grokBot, kNow), UsageState::unsupported(Provider::grokBot));
    EXPECT_EQ(demoState(Provider::grokBot, kNow).summary(), "GrokBot · No usage data");
}

TEST(UsageState, EqualityIsMemberByMember)
{
    const UsageSnapshot base{FuelWindow{40, kNow}, std::nullopt, kNow, "ChatGPT"};
    UsageSnapshot later = base;
    // One second's difference in observation time is enough to make two live states unequal, even
    // when their fuel figures match.
    later.observedAt = kNow + Seconds(1);
    EXPECT_EQ(UsageState::live(base), UsageState::live(base));
    EXPECT_NE(UsageState::live(base), UsageState::live(later));
    // The same snapshot under another kind is a different state.
    EXPECT_NE(UsageState::live(base), UsageState::demo(base));
    EXPECT_NE(UsageState::unavailable("a"), UsageState::unavailable("b"));
    EXPECT_NE(UsageState::unsupported(Provider::grokBot), UsageState::unsupported(Provider::claude));
    EXPECT_EQ(UsageState::loading(), UsageState::loading());

    // The percentage is compared as an ordinary double, so a window holding NaN does not even
    // equal itself. Code that compares states to detect changes would see one every time.
    const FuelWindow notANumber{std::nan(""), std::nullopt};
    EXPECT_NE(notANumber, notANumber);
    EXPECT_NE(FuelWindow({40, kNow}), FuelWindow({40, std::nullopt}));
}

// Windows are kept shortest first whatever order they come in, a kind's scopes
// in the order they were first set, one per kind and scope; the lead is the
// shortest kind's window nearest to empty.
TEST(UsageSnapshot, WindowsAsAListAndTheOneThatLeads)
{
    UsageSnapshot snapshot;
    EXPECT_EQ(snapshot.lead(), nullptr);
    EXPECT_EQ(snapshot.lowest(), nullptr);
    snapshot.set(WindowKind::monthly, FuelWindow{5, std::nullopt});
    snapshot.set(WindowKind::daily, FuelWindow{70, std::nullopt}, "Pro");
    snapshot.set(WindowKind::weekly, FuelWindow{50, std::nullopt});
    snapshot.set(WindowKind::daily, FuelWindow{90, std::nullopt}, "Flash");
    snapshot.set(WindowKind::daily, FuelWindow{60, std::nullopt}, "Pro"); // replaces Pro's 70
    std::vector<std::string> order;
    for (const UsageWindow& window : snapshot.windows)
        order.push_back(std::string(windowKindName(window.kind)) + ":" + window.scope);
    EXPECT_EQ(order, (std::vector<std::string>{"daily:Pro", "daily:Flash", "weekly:", "monthly:"}));
    ASSERT_NE(snapshot.lead(), nullptr);
    EXPECT_EQ(snapshot.lead()->scope, "Pro");
    EXPECT_EQ(snapshot.lead()->fuel.remaining, 60);
    EXPECT_EQ(snapshot.lowest()->kind, WindowKind::monthly);
    EXPECT_EQ(snapshot.weekly(), (FuelWindow{50, std::nullopt}));
    EXPECT_EQ(snapshot.window(WindowKind::daily), std::nullopt) << "no unscoped daily window";

    // The pair most providers report: the five-hour window leads even when
    // the week is lower, and without it the week does.
    const UsageSnapshot pair(FuelWindow{80, std::nullopt}, FuelWindow{10, std::nullopt}, kNow, "ChatGPT");
    EXPECT_EQ(pair.lead()->kind, WindowKind::fiveHour);
    EXPECT_EQ(pair.lowest()->kind, WindowKind::weekly);
    const UsageSnapshot weekOnly(std::nullopt, FuelWindow{10, std::nullopt}, kNow, "ChatGPT");
    EXPECT_EQ(weekOnly.lead()->kind, WindowKind::weekly);
}

TEST(FuelWindow, SharedWindowRules)
{
    const double now = unixSeconds(kNow);
    struct Case {
        const char* name;
        std::optional<double> used;
        // Seconds since the Unix epoch, not an offset from now.
        std::optional<double> resets;
        std::optional<FuelWindow> expected;
    };
    // Remaining fuel is 100 - used, so 42.5 gives 57.5. A used figure that is absent, not finite
    // or outside 0 to 100 discards the window; 100.01 is not pulled back to 100. A reset that is
    // zero, negative or infinite is treated as unknown, and the window is kept without it. A
    // plausible reset at or before now discards the window, because its figure belongs to a period
    // that has ended.
    const std::vector<Case> cases = {
        {"used absent", std::nullopt, now + 60, std::nullopt},
        {"zero used", 0, now + 60, FuelWindow{100, kNow + Seconds(60)}},
        {"fully used", 100, now + 60, FuelWindow{0, kNow + Seconds(60)}},
        {"fraction", 42.5, std::nullopt, FuelWindow{57.5, std::nullopt}},
        {"over 100 is not clamped", 100.01, now + 60, std::nullopt},
        {"negative", -1, now + 60, std::nullopt},
        {"infinite", INFINITY, now + 60, std::nullopt},
        {"not a number", NAN, now + 60, std::nullopt},
        {"reset zero kept without reset", 10, 0, FuelWindow{90, std::nullopt}},
        {"reset negative kept without reset", 10, -5, FuelWindow{90, std::nullopt}},
        {"reset infinite kept without reset", 10, INFINITY, FuelWindow{90, std::nullopt}},
        {"reset equal to now rolled over", 10, now, std::nullopt},
        {"reset in the past rolled over", 10, now - 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FuelWindow::fromUsage(c.used, c.resets, kNow), c.expected);
    }
}

} // namespace
} // namespace meterly
