#include "ui/app/DesktopAppearance.h"
#include "ui/gauge/FuelPalette.h"
#include "ui/gauge/GaugePainter.h"
#include "ui/gauge/GaugeShapes.h"
#include "ui/gauge/GaugeView.h"
#include "ui/gauge/MarkImages.h"
#include "ui/popover/LinkButton.h"

#include "TempDir.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <QKeyEvent>

#include <QCursor>
#include <QFocusEvent>

#include <cmath>
#include <numbers>

namespace meterly {
namespace {

const Instant kNow = instantFromUnixSeconds(1'797'400'000); // 2026-12-16 05:46:40 UTC

using Level = FuelPalette::Level;

TEST(FuelPalette, WarningLevels)
{
    struct Case {
        std::optional<double> remaining;
        Level level;
    };
    const std::vector<Case> cases = {
        {0, Level::critical},
        {10, Level::critical},
        {10.5, Level::low},
        {20, Level::low},
        {25, Level::low},
        {25.5, Level::normal},
        {50, Level::normal},
        {100, Level::normal},
        {-1, Level::normal},
        {101, Level::normal},
        {NAN, Level::normal},
        {std::nullopt, Level::normal},
    };
    const QColor fallback(1, 2, 3);
    for (bool dark : {false, true}) {
        const FuelPalette palette{dark};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (dark ? "dark " : "light ") << (c.remaining ? *c.remaining : -999));
            std::optional<FuelWindow> window;
            if (c.remaining)
                window = FuelWindow{*c.remaining, std::nullopt};
            EXPECT_EQ(FuelPalette::level(window), c.level);
            const QColor tint = palette.tint(window, fallback);
            const QColor track = palette.trackTint(window, fallback);
            switch (c.level) {
            case Level::critical:
                EXPECT_EQ(tint, dark ? QColor(241, 126, 126) : QColor(195, 49, 60));
                EXPECT_EQ(track, dark ? QColor(75, 41, 44) : QColor(251, 224, 224));
                break;
            case Level::low:
                EXPECT_EQ(tint, dark ? QColor(255, 214, 10) : QColor(150, 105, 0));
                EXPECT_EQ(track, dark ? QColor(74, 64, 19) : QColor(255, 242, 191));
                break;
            case Level::normal:
                EXPECT_EQ(tint, fallback);
                EXPECT_EQ(track, fallback);
                break;
            }
        }
    }
    EXPECT_EQ(FuelPalette{true}.background(), QColor(28, 28, 31));
    EXPECT_EQ(FuelPalette{false}.background(), QColor(250, 250, 251));
}

TEST(FuelArc, StartsAtTheBottomAndGrowsClockwise)
{
    // The circle in this square has its centre at (100, 100) and a radius of 100, so its lowest
    // point is (100, 200), because y grows downwards.
    const QRectF square(0, 0, 200, 200);
    // Nothing to draw gives an empty path. NaN needs its own case because it compares false with
    // any bound.
    for (double fraction : {0.0, -0.5, std::nan("")})
        EXPECT_TRUE(fuelArc(fraction, square).isEmpty()) << fraction;

    const QPainterPath quarter = fuelArc(0.25, square);
    EXPECT_NEAR(quarter.pointAtPercent(0).x(), 100, 0.01);
    EXPECT_NEAR(quarter.pointAtPercent(0).y(), 200, 0.01);
    EXPECT_NEAR(quarter.pointAtPercent(1).x(), 0, 0.01) << "a quarter ends at the leftmost point";
    EXPECT_NEAR(quarter.pointAtPercent(1).y(), 100, 0.01);
    EXPECT_LT(quarter.pointAtPercent(0.5).x(), 100) << "through the lower left: clockwise on screen";

    // A fraction above 1 is cut to one full turn: the length is 2π × 100, about 628, where 1.7
    // turns would give about 1068. The arc therefore ends where it began, at the bottom.
    const QPainterPath full = fuelArc(1.7, square);
    EXPECT_NEAR(full.length(), 2 * std::numbers::pi * 100, 0.5);
    EXPECT_NEAR(full.pointAtPercent(1).y(), 200, 0.01);
}

TEST(ClockHands, Angles)
{
    struct Case {
        int hour, minute;
        double hourAngle, minuteAngle;
    };
    // The hour hand moves 30 degrees an hour and half a degree a minute, the minute hand 6 degrees
    // a minute. So 9:45 gives 270 + 22.5 = 292.5 and 45 × 6 = 270. Hours wrap at twelve: 15:30
    // equals 3:30, and 12:00 equals 0:00.
    for (const Case& c :
        std::vector<Case>{{3, 30, 105, 180}, {15, 30, 105, 180}, {0, 0, 0, 0}, {12, 0, 0, 0}, {9, 45, 292.5, 270}}) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute);
        const HandAngles angles = handAngles(c.hour, c.minute);
        EXPECT_DOUBLE_EQ(angles.hour, c.hourAngle);
        EXPECT_DOUBLE_EQ(angles.minute, c.minuteAngle);
    }
    // 05:46:40 UTC, and the tests run in UTC.
    const HandAngles now = handAnglesAt(kNow);
    // That is 173 degrees for the hour and 276 for the minute. The 40 seconds are left out;
    // counting them would put the minute hand at 280.
    EXPECT_DOUBLE_EQ(now.hour, 5 * 30 + 46 * 0.5);
    EXPECT_DOUBLE_EQ(now.minute, 46 * 6);
}

// Renders one gauge at two pixels per point on the palette's background.
class Rendered {
public:
    // The 540 pixels at a ratio of 2 make a gauge of 270 points. Everything is painted here, so
    // the object can be sampled freely afterwards. The two host paths name a folder that should
    // not exist, which leaves METERLY_SHARE as the source of the marks.
    Rendered(Provider provider, const UsageState& state, bool dark, double resetFace = 0)
        : m_image(540, 540, QImage::Format_ARGB32_Premultiplied)
        , m_marks(QString::fromLocal8Bit(std::getenv("METERLY_SHARE")), HostPaths{"/nonexistent", "/nonexistent"})
    {
        // Set before the painter is opened, so that the painter works in points and not in pixels.
        m_image.setDevicePixelRatio(2);
        m_image.fill(FuelPalette{dark}.background());
        QPainter painter(&m_image);
        paintGauge(painter, GaugeContent{provider, state, FuelPalette{dark}, resetFace}, m_marks);
    }
    // The colour at a point given in gauge points.
    QColor at(double x, double y) const { return m_image.pixelColor(static_cast<int>(x * 2), static_cast<int>(y * 2)); }
    // On a ring of `radius`, at `degrees` clockwise from three o'clock.
    QColor onRing(double radius, double degrees) const
    {
        // The centre is (135, 135), half of 270. As y grows downwards, growing angles turn
        // clockwise and 90 degrees is the bottom: radius 118.5 at 90 degrees is the point (135,
        // 253.5).
        const double theta = degrees * std::numbers::pi / 180;
        return at(135 + radius * std::cos(theta), 135 + radius * std::sin(theta));
    }

private:
    QImage m_image;
    MarkImages m_marks;
};

// Allows each channel to be off by two, for rounding while blending. Alpha is not compared.
void expectColor(const QColor& actual, const QColor& expected)
{
    EXPECT_LE(std::abs(actual.red() - expected.red()), 2)
        << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_LE(std::abs(actual.green() - expected.green()), 2)
        << actual.name().toStdString() << " vs " << expected.name().toStdString();
    EXPECT_LE(std::abs(actual.blue() - expected.blue()), 2)
        << actual.name().toStdString() << " vs " << expected.name().toStdString();
}

// The five-hour ring has radius 93.75 and the weekly ring 118.5. An arc starts at 90 degrees and
// covers 3.6 degrees per percent remaining, so 34 % ends at 90 + 122.4 = 212.4. Each ring is
// sampled at one angle inside its arc and at another beyond it.
TEST(GaugeRendering, RingsFollowTheirWindows)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const FuelPalette palette{dark};
        // ChatGPT's sample: five-hour 34 % (arc from 90 to 212.4), weekly 52 % (90 to 277.2).
        const Rendered chatGPT(Provider::chatGPT, demoState(Provider::chatGPT, kNow), dark);
        expectColor(chatGPT.onRing(93.75, 150), palette.fiveHourColor());
        expectColor(chatGPT.onRing(93.75, 300), palette.fiveHourTrack());
        expectColor(chatGPT.onRing(118.5, 250), palette.weeklyColor());
        expectColor(chatGPT.onRing(118.5, 330), palette.weeklyTrack());
        // The badge disc repeats the background over the ring, beside its symbol.
        expectColor(chatGPT.at(135 - 7.2, 228.75), palette.background());
        // The two heights are the lowest points of the rings, 135 + 93.75 and 135 + 118.5; the
        // step of 7.2 to either side keeps clear of the symbol in the middle.
        expectColor(chatGPT.at(135 + 7.2, 253.5), palette.background());
        // Nothing is painted outside the rings.
        expectColor(chatGPT.at(4, 4), palette.background());

        // Claude's sample: weekly 19 % runs low; five-hour 72 % does not.
        const Rendered claude(Provider::claude, demoState(Provider::claude, kNow), dark);
        // 19 % ends at 158.4 degrees, so 120 is on the arc and 300 on the track. The empty
        // fallback colour plays no part, since 19 is a low reading and gets a warning tint.
        expectColor(claude.onRing(118.5, 120), palette.tint(FuelWindow{19, std::nullopt}, {}));
        expectColor(claude.onRing(118.5, 300), palette.trackTint(FuelWindow{19, std::nullopt}, {}));
        // 72 % reaches 349.2 degrees, so 300 is still on the arc and keeps the ordinary colour.
        expectColor(claude.onRing(93.75, 300), palette.fiveHourColor());

        // No data: tracks only.
        const Rendered empty(Provider::claude, UsageState::authRequired(), dark);
        // At 120 degrees, an arc of more than about 8 % would already cover the track.
        expectColor(empty.onRing(93.75, 120), palette.fiveHourTrack());
        expectColor(empty.onRing(118.5, 120), palette.weeklyTrack());
        // Grok has one ring only.
        const Rendered grok(Provider::grokBot, UsageState::unsupported(Provider::grokBot), dark);
        // The single ring is the outer one; where the inner ring would be, the background shows.
        expectColor(grok.onRing(118.5, 200), palette.weeklyTrack());
        expectColor(grok.onRing(93.75, 200), palette.background());
        // Copilot too: its month on the outer ring (41 %: 90 to 237.6 degrees).
        const Rendered copilot(Provider::copilot, demoState(Provider::copilot, kNow), dark);
        expectColor(copilot.onRing(118.5, 200), palette.weeklyColor());
        expectColor(copilot.onRing(118.5, 300), palette.weeklyTrack());
        expectColor(copilot.onRing(93.75, 200), palette.background());
    }
}

TEST(GaugeRendering, ResetFaceDimsTheRings)
{
    // The reset face is fully turned here. The sample at 150 degrees lies on the five-hour arc,
    // which ends at 212.4.
    const FuelPalette palette{false};
    const Rendered reset(Provider::chatGPT, demoState(Provider::chatGPT, kNow), false, 1);
    const QColor ring = reset.onRing(93.75, 150);
    const QColor expected = palette.fiveHourColor();
    const QColor background = palette.background();
    // The ring is drawn at 42 % opacity over the background: a channel of 100 over 250 becomes 42
    // + 145 = 187.
    auto blend = [](int top, int bottom) { return static_cast<int>(std::lround(top * 0.42 + bottom * 0.58)); };
    expectColor(ring,
        QColor(blend(expected.red(), background.red()), blend(expected.green(), background.green()),
            blend(expected.blue(), background.blue())));
}

// Every colour a gauge writes text in, the warning colours included, reads
// at 4.5:1 against the background in both appearances (the captions are small).
TEST(GaugeColours, EveryTextColourReadsAgainstTheBackground)
{
    const auto contrast = &DesktopAppearance::contrast;
    for (bool dark : {false, true}) {
        const FuelPalette palette{dark};
        const std::pair<const char*, QColor> texts[]
            = {{"primary", palette.primaryText()}, {"secondary", palette.secondaryText()},
                {"five-hour caption", palette.fiveHourLabel()}, {"weekly caption", palette.weeklyLabel()},
                {"low", palette.tint(FuelWindow{20, std::nullopt}, palette.fiveHourLabel())},
                {"critical", palette.tint(FuelWindow{5, std::nullopt}, palette.fiveHourLabel())}};
        for (const auto& [name, colour] : texts)
            EXPECT_GE(contrast(colour, palette.background()), 4.5) << name << (dark ? " (dark)" : " (light)");
        // The rings, and the large readouts, at 3:1.
        for (const QColor& ring : {palette.fiveHourColor(), palette.weeklyColor()})
            EXPECT_GE(contrast(ring, palette.background()), 3.0) << ring.name().toStdString();
    }
}

// Where the desktop asks for high contrast: every text at 7:1 on the ground
// and on the card (a shade of the text over it), the rings at 4.5:1 and each
// arc at 3:1 against its track, the warning colours included.
TEST(GaugeColours, HighContrastReadsAtSevenToOne)
{
    const auto contrast = &DesktopAppearance::contrast;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const FuelPalette palette{dark, true};
        const FuelPalette usual{dark, false};
        EXPECT_NE(palette.secondaryText(), usual.secondaryText()) << "a palette of its own";
        QColor card = palette.primaryText();
        card.setAlphaF(0.06f);
        const QColor ground = palette.background();
        const QColor onCard = QColor::fromRgbF(card.redF() * 0.06f + ground.redF() * 0.94f,
            card.greenF() * 0.06f + ground.greenF() * 0.94f, card.blueF() * 0.06f + ground.blueF() * 0.94f);
        const FuelWindow low{20, std::nullopt};
        const FuelWindow critical{5, std::nullopt};
        const std::pair<const char*, QColor> texts[] = {{"primary", palette.primaryText()},
            {"secondary", palette.secondaryText()}, {"five-hour caption", palette.fiveHourLabel()},
            {"weekly caption", palette.weeklyLabel()}, {"low", palette.tint(low, palette.fiveHourLabel())},
            {"critical", palette.tint(critical, palette.fiveHourLabel())}, {"link", palette.fiveHourColor()}};
        for (const auto& [name, colour] : texts) {
            EXPECT_GE(contrast(colour, ground), 7.0) << name;
            EXPECT_GE(contrast(colour, onCard), 7.0) << name << " on the card";
        }
        EXPECT_GE(contrast(palette.focusRing(), ground), 7.0) << "focus ring";
        const std::pair<QColor, QColor> arcs[] = {{palette.fiveHourColor(), palette.fiveHourTrack()},
            {palette.weeklyColor(), palette.weeklyTrack()},
            {palette.tint(low, palette.fiveHourColor()), palette.trackTint(low, palette.fiveHourTrack())},
            {palette.tint(critical, palette.fiveHourColor()), palette.trackTint(critical, palette.fiveHourTrack())}};
        for (const auto& [arc, track] : arcs) {
            EXPECT_GE(contrast(arc, ground), 4.5) << arc.name().toStdString();
            EXPECT_GE(contrast(arc, track), 3.0) << arc.name().toStdString() << " on " << track.name().toStdString();
        }
    }
}

// Reached by Tab, a gauge turns to its reset face as under the pointer; the
// focus the popover gives it at the opening keeps the figures.
TEST(GaugeFaces, TabTurnsToTheResets)
{
    MarkImages marks(QString::fromLocal8Bit(std::getenv("METERLY_SHARE")), HostPaths{"/nonexistent", "/nonexistent"});
    GaugeView gauge(Provider::chatGPT, UsageState::loading(), false, marks);
    gauge.setReduceMotion(true);
    for (auto [reason, face] : {std::pair{Qt::OtherFocusReason, 0.0}, std::pair{Qt::TabFocusReason, 1.0},
             std::pair{Qt::BacktabFocusReason, 1.0}}) {
        QFocusEvent in(QEvent::FocusIn, reason);
        QCoreApplication::sendEvent(&gauge, &in);
        EXPECT_EQ(gauge.resetFace(), face) << reason;
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(&gauge, &out);
        EXPECT_EQ(gauge.resetFace(), 0.0);
    }
}

// An entry counts only where the pointer is on the gauge (an X server
// under Wayland tells a new window of one while the pointer is elsewhere).
TEST(GaugeFaces, AnEntryAwayFromThePointerKeepsTheFigures)
{
    MarkImages marks(QString::fromLocal8Bit(std::getenv("METERLY_SHARE")), HostPaths{"/nonexistent", "/nonexistent"});
    GaugeView gauge(Provider::chatGPT, UsageState::loading(), false, marks);
    gauge.setReduceMotion(true);
    gauge.move(0, 0);
    gauge.show();
    const QPointF inside = gauge.mapToGlobal(QPointF(135, 135));
    for (auto [pointer, face] : {std::pair{QPointF(2000, 2000), 0.0}, std::pair{inside, 1.0}}) {
        QCursor::setPos(pointer.toPoint());
        if (QCursor::pos() != pointer.toPoint())
            GTEST_SKIP() << "this platform does not move the pointer";
        QEnterEvent enter(gauge.mapFromGlobal(pointer), gauge.mapFromGlobal(pointer), pointer);
        QCoreApplication::sendEvent(&gauge, &enter);
        EXPECT_EQ(gauge.resetFace(), face);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&gauge, &leave);
    }
}

// "Get Claude Code" is one link: a reader hears a link with a press action,
// and Return, Space or that action follow it.
TEST(LinkButtons, OneLinkThatTheKeysFollow)
{
    LinkButton::installAccessibility();
    LinkButton link(QStringLiteral("Get Claude Code"), QUrl(QStringLiteral("https://example.com/setup")));
    std::vector<QString> followed;
    link.setOpener([&followed](const QUrl& url) { followed.push_back(url.toString()); });
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&link);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Link);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Get Claude Code"));
    EXPECT_TRUE(accessible->state().focusable);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&link, &returnKey);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(followed,
        (std::vector<QString>{
            QStringLiteral("https://example.com/setup"), QStringLiteral("https://example.com/setup")}));
    EXPECT_EQ(link.focusPolicy(), Qt::StrongFocus);
}

TEST(GaugeReadouts, RoundHalfAwayFromZero)
{
    // A half tells the rounding rules apart: rounding half to even would make 12.5 into 12.
    EXPECT_EQ(readoutNumber(12.5), "13");
    EXPECT_EQ(readoutNumber(99.4), "99");
    EXPECT_EQ(readoutNumber(99.5), "100");
    EXPECT_EQ(readoutNumber(0), "0");
}

TEST(GaugeAccessibility, LabelAndValue)
{
    GaugeView::installAccessibility();
    MarkImages marks(QString::fromLocal8Bit(std::getenv("METERLY_SHARE")), HostPaths{"/nonexistent", "/nonexistent"});
    const Instant inOneHour = kNow + Seconds(3600);
    struct Case {
        Provider provider;
        UsageState state;
        std::string label;
        std::string value;
    };
    const std::string later = "today at 06:46"; // kNow is 05:46:40 UTC
    const std::vector<Case> cases = {
        {Provider::grokBot, UsageState::unsupported(Provider::grokBot), "GrokBot fuel", "GrokBot, No usage data"},
        {Provider::chatGPT, UsageState::authRequired(), "ChatGPT fuel", "Sign in with Codex"},
        {Provider::claude, UsageState::live({FuelWindow{57.5, inOneHour}, std::nullopt, kNow, "Claude Code · /usage"}),
            "Claude fuel",
            "Claude Code, /usage. Five hour 58 percent remaining. Weekly unavailable. Five hour resets " + later
                + ". "},
        {Provider::chatGPT,
            UsageState::live({FuelWindow{20, std::nullopt}, FuelWindow{99.5, inOneHour}, kNow, "ChatGPT"}),
            "ChatGPT fuel", "Five hour 20 percent remaining. Weekly 100 percent remaining. . Weekly resets " + later},
        {Provider::grokBot, UsageState::demo({std::nullopt, FuelWindow{40, std::nullopt}, kNow, "Demo"}),
            "GrokBot fuel", "DEMO, Sample data. Weekly 40 percent remaining. "},
        {Provider::copilot, UsageState::live([&] {
             UsageSnapshot month({}, {}, kNow, "Copilot CLI");
             month.set(WindowKind::monthly, FuelWindow{41, inOneHour});
             return month;
         }()),
            "Copilot fuel", "Copilot CLI. Monthly 41 percent remaining. Monthly resets " + later},
        {Provider::copilot, UsageState::unavailable("Not signed in · run copilot login"), "Copilot fuel",
            "Not signed in, run copilot login"},
        // A day per tier: Pro the inner ring, Flash the outer, each named.
        {Provider::gemini, UsageState::live([&] {
             UsageSnapshot day({}, {}, kNow, "Gemini CLI");
             day.set(WindowKind::daily, FuelWindow{42, inOneHour}, "Pro");
             day.set(WindowKind::daily, FuelWindow{80, inOneHour}, "Flash");
             return day;
         }()),
            "Gemini fuel",
            "Gemini CLI. Pro daily 42 percent remaining. Flash daily 80 percent remaining. Pro daily resets " + later
                + ". Flash daily resets " + later},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        GaugeView gauge(c.provider, c.state, false, marks);
        gauge.setNow(kNow);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&gauge);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), c.label);
        EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(), c.value);
        // AT-SPI carries no value text: readers get it as the description.
        EXPECT_EQ(accessible->text(QAccessible::Description).toStdString(), c.value);
        EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
        EXPECT_EQ(accessible->childCount(), 0);
        EXPECT_TRUE(accessible->state().focusable);
        QAccessibleValueInterface* value = accessible->valueInterface();
        ASSERT_NE(value, nullptr);
        const UsageSnapshot* snapshot = c.state.snapshot();
        const auto& lead = !snapshot                                   ? std::optional<FuelWindow>()
            : c.provider == Provider::copilot                          ? snapshot->monthly()
            : c.provider == Provider::gemini                           ? snapshot->window(WindowKind::daily, "Pro")
            : c.provider == Provider::grokBot || !snapshot->fiveHour() ? snapshot->weekly()
                                                                       : snapshot->fiveHour();
        if (lead)
            EXPECT_NEAR(value->currentValue().toDouble(), std::round(lead->remaining), 1e-9);
        else
            EXPECT_FALSE(value->currentValue().isValid());
    }
}

// Orca says int(value / (maximum - minimum) * 100) percent: for every figure
// it says the figure the gauge shows (58 was heard as 57).
TEST(GaugeAccessibility, AReaderThatTruncatesSaysTheShownFigure)
{
    for (int figure = 0; figure <= 100; ++figure) {
        UsageSnapshot snapshot;
        snapshot.observedAt = kNow;
        snapshot.set(WindowKind::fiveHour, FuelWindow{figure + 0.2, std::nullopt});
        const std::optional<double> value = gaugeAccessibilityCurrentValue(UsageState::live(snapshot));
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(static_cast<int>(*value / (100.0 - 0.0) * 100), figure) << figure;
        EXPECT_NEAR(*value, figure, 1e-9) << figure;
    }
}

// The share used, where the preferences say so: the readout, the spoken
// value and the number a reader gives agree; an account has its own name.
TEST(GaugeAccessibility, TheShareUsedAndAnAccountsName)
{
    GaugeView::installAccessibility();
    MarkImages marks(QString::fromLocal8Bit(std::getenv("METERLY_SHARE")), HostPaths{"/nonexistent", "/nonexistent"});
    const UsageState state
        = UsageState::live({FuelWindow{20, std::nullopt}, FuelWindow{99.5, kNow + Seconds(3600)}, kNow, "ChatGPT"});
    GaugeView gauge(Provider::chatGPT, state, false, marks);
    gauge.setNow(kNow);
    gauge.setDisplay(FigureDisplay::used);
    gauge.setName(QStringLiteral("ChatGPT work"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&gauge);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), "ChatGPT work fuel");
    EXPECT_EQ(accessible->text(QAccessible::Value).toStdString(),
        "Five hour 80 percent used. Weekly 1 percent used. . Weekly resets today at 06:46");
    EXPECT_EQ(accessible->valueInterface()->currentValue(), QVariant(80.0));
    // The readout says it too: the two faces differ where a figure and its word differ.
    QImage left(270, 270, QImage::Format_ARGB32_Premultiplied), used(left);
    for (auto [image, display] : {std::pair{&left, FigureDisplay::left}, std::pair{&used, FigureDisplay::used}}) {
        image->fill(Qt::transparent);
        QPainter painter(image);
        paintGauge(painter, GaugeContent{Provider::chatGPT, state, FuelPalette{false}, 0, display}, marks);
    }
    EXPECT_NE(left.copy(0, 60, 270, 60), used.copy(0, 60, 270, 60));
}

// A reset as a person says it, in the locale's words and order, the time
// without seconds: what a screen reader reads without spelling out a date.
TEST(GaugeAccessibility, ResetsAsAPersonSaysThem)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    const Instant now = kNow; // Wednesday 2026-12-16 05:46:40 UTC
    const struct {
        double secondsAhead;
        const char* said;
    } cases[] = {
        {3600, "today at 06:46"},
        {86400, "tomorrow at 05:46"},
        {5 * 86400, "Monday at 05:46"},
        {8 * 86400, "24 December at 05:46"},
        {20 * 86400, "5 January 2027 at 05:46"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        EXPECT_EQ(spokenResetText(now + Seconds(c.secondsAhead), now).toStdString(), c.said);
    }
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    const QString american = spokenResetText(now + Seconds(8 * 86400), now);
    EXPECT_TRUE(american.startsWith(QStringLiteral("December 24 at "))) << american.toStdString();
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(spokenResetText(now + Seconds(8 * 86400), now).toStdString(), "24 Dezember at 05:46");
    QLocale::setDefault(saved);
}

TEST(GaugeView, HoverTurnsToTheResetFace)
{
    MarkImages marks(QString::fromLocal8Bit(std::getenv("METERLY_SHARE")), HostPaths{"/nonexistent", "/nonexistent"});
    GaugeView gauge(Provider::chatGPT, demoState(Provider::chatGPT, kNow), false, marks);
    EXPECT_EQ(gauge.size(), QSize(270, 270));
    EXPECT_EQ(gauge.resetFace(), 0);

    // The pointer on it, as an entry has it.
    QCursor::setPos(gauge.mapToGlobal(QPoint(10, 10)));
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&gauge, &enter);
    EXPECT_TRUE(gauge.hovering());
    QTest::qWait(120);
    EXPECT_GT(gauge.resetFace(), 0);
    EXPECT_LT(gauge.resetFace(), 1) << "fading";
    QTest::qWait(300);
    EXPECT_EQ(gauge.resetFace(), 1);

    gauge.setReduceMotion(true);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&gauge, &leave);
    EXPECT_FALSE(gauge.hovering());
    EXPECT_EQ(gauge.resetFace(), 0) << "no frames in between with reduced motion";

    GaugeView preview(Provider::claude, demoState(Provider::claude, kNow), true, marks);
    EXPECT_EQ(preview.resetFace(), 1);
    QCoreApplication::sendEvent(&preview, &enter);
    QCoreApplication::sendEvent(&preview, &leave);
    QTest::qWait(350);
    EXPECT_EQ(preview.resetFace(), 1) << "a preview stays on its reset face";
}

// Both marks are read from share/meterly, by the built-in PNG reader.
TEST(MarkImages, BothMarksAreRead)
{
    MarkImages marks(QString::fromLocal8Bit(std::getenv("METERLY_SHARE")), HostPaths{"/nonexistent", "/nonexistent"});
    for (Provider provider : {Provider::chatGPT, Provider::claude}) {
        const QImage& mark = marks.markImage(provider);
        EXPECT_FALSE(mark.isNull()) << rawValue(provider);
        // Being readable is not enough: a tiny image would fail too.
        EXPECT_GT(mark.width(), 16);
    }
}

} // namespace
} // namespace meterly
