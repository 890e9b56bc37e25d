#include "ui/tray/StatusIcon.h"

#include "ui/gauge/GaugeFonts.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainterPath>

#include <QPainter>

#include <cmath>

using namespace meterly;

namespace {

const Instant kNow = instantFromUnixSeconds(1'797'400'000);

UsageState liveState(std::optional<double> fiveHourRemaining, std::optional<double> weeklyRemaining)
{
    UsageSnapshot snapshot;
    snapshot.observedAt = kNow;
    if (fiveHourRemaining)
        snapshot.fiveHour = FuelWindow{*fiveHourRemaining, std::nullopt};
    if (weeklyRemaining)
        snapshot.weekly = FuelWindow{*weeklyRemaining, std::nullopt};
    return UsageState::live(snapshot);
}

// Opacity of the pixel under the point (x, y), in points.
int alphaAt(const QImage& image, double x, double y)
{
    const double ratio = image.devicePixelRatio();
    return qAlpha(image.pixel(static_cast<int>(std::floor(x * ratio)), static_cast<int>(std::floor(y * ratio))));
}

// A point on a ring of `radius` around (cx, cy), `degrees` clockwise from straight below.
std::pair<double, double> onRing(double cx, double radius, double degrees, double cy = 11)
{
    const double radians = degrees * M_PI / 180;
    return {cx - radius * std::sin(radians), cy + radius * std::cos(radians)};
}

} // namespace

TEST(StatusIcon, SizeAndTexts)
{
    EXPECT_EQ(StatusIcon::size(0), QSize(20, 22));
    EXPECT_EQ(StatusIcon::size(1), QSize(20, 22));
    EXPECT_EQ(StatusIcon::size(2), QSize(22, 22)) << "two share the square slot every tray gives";
    EXPECT_EQ(StatusIcon::size(3), QSize(64, 22));
    EXPECT_EQ(StatusIcon::toolTip({}), "Meterly");
    EXPECT_EQ(StatusIcon::toolTip({Provider::chatGPT, Provider::claude}), "Meterly - ChatGPT, Claude");
    EXPECT_EQ(StatusIcon::toolTip({Provider::claude}, {"Claude runs dry at 14:20, 40 min before the reset"}),
        "Meterly - Claude\nClaude runs dry at 14:20, 40 min before the reset");
    EXPECT_EQ(StatusIcon::accessibleName(), QString::fromUtf8("Meterly \u00B7 usage gauges"));
}

TEST(StatusIcon, RingsByPixel)
{
    const QColor white(255, 255, 255);
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        // ChatGPT (top left) full outside and empty inside; Claude (bottom
        // right) a quarter outside, no weekly.
        const QImage two = StatusIcon::draw(
            {{Provider::chatGPT, liveState(100, 0)}, {Provider::claude, liveState(25, std::nullopt)}}, white, ratio);
        EXPECT_EQ(two.size(), QSize(22, 22) * ratio);
        for (double degrees : {0.0, 90.0, 180.0, 270.0}) {
            const auto [x, y] = onRing(6, 4.9, degrees, 6);
            EXPECT_GT(alphaAt(two, x, y), 200) << "full outer ring at " << degrees;
        }
        const auto [ix, iy] = onRing(6, 1.9, 180, 6);
        EXPECT_GT(alphaAt(two, ix, iy), 25) << "inner track";
        EXPECT_LT(alphaAt(two, ix, iy), 100) << "an empty window shows only its track";
        // The quarter runs from below the centre clockwise, through the lower left.
        const auto [qx, qy] = onRing(16, 4.9, 45, 16);
        EXPECT_GT(alphaAt(two, qx, qy), 150);
        const auto [tx, ty] = onRing(16, 4.9, 180, 16);
        EXPECT_LT(alphaAt(two, tx, ty), 100) << "past the quarter only the track";
        EXPECT_LT(alphaAt(two, 16, 16), 100) << "windows present: no dot, only the inner track's edge";
        EXPECT_EQ(alphaAt(two, 19, 3), 0) << "nothing in the free corners";
        EXPECT_EQ(alphaAt(two, 3, 19), 0);
        // Each line at least 2 pixels thick at scale 1: along the full outer
        // ring's leftmost column of the top-left pair, from the outside in.
        int solid = 0;
        for (double x = 0; x < 4; x += 1 / ratio)
            solid += alphaAt(two, x, 6) > 160;
        EXPECT_GE(solid, 2 * ratio) << "the outer line is thick enough to read";

        // A provider without windows (a stale snapshot shows as none): tracks and the dot.
        const QImage stale = StatusIcon::draw({{Provider::claude, UsageState::unavailable("stale")}}, white, ratio);
        EXPECT_EQ(stale.size(), QSize(20, 22) * ratio);
        EXPECT_GT(alphaAt(stale, 10, 11) + alphaAt(stale, 9.5, 10.5), 150) << "the no-data dot";
        const auto [sx, sy] = onRing(10, 8.5, 0);
        EXPECT_LT(alphaAt(stale, sx, sy), 100);

        // No live provider: "ML" on the left of a 20-point image.
        const QImage none = StatusIcon::draw({}, white, ratio);
        EXPECT_EQ(none.size(), QSize(20, 22) * ratio);
        int inked = 0;
        for (int y = 0; y < none.height(); ++y)
            for (int x = 0; x < none.width(); ++x)
                inked += qAlpha(none.pixel(x, y)) > 128;
        EXPECT_GT(inked, 40 * ratio * ratio);
    }
}

// The "ML" drawn from stored figures is the font's own outline, so that the
// icon looks as it did when it was drawn with the font.
TEST(StatusIcon, TheEmptyIconsLettersAreTheFontsOutline)
{
    QImage device(20, 22, QImage::Format_ARGB32_Premultiplied);
    const QFont font = gaugeFont(&device, 13, QFont::Black, true);
    EXPECT_NEAR(QFontMetricsF(font, &device).ascent(), StatusIcon::kEmptyIconAscent, 0.01);
    QPainterPath expected;
    expected.addText(QPointF(0, 0), font, QStringLiteral("ML"));
    const QPainterPath stored = StatusIcon::emptyIconText();
    ASSERT_EQ(stored.elementCount(), expected.elementCount());
    for (int i = 0; i < stored.elementCount(); ++i) {
        EXPECT_EQ(stored.elementAt(i).type, expected.elementAt(i).type) << i;
        EXPECT_NEAR(stored.elementAt(i).x, expected.elementAt(i).x, 0.01) << i;
        EXPECT_NEAR(stored.elementAt(i).y, expected.elementAt(i).y, 0.01) << i;
    }
}

// The icon is set again only when its signature changes: whatever changes
// the picture changes the signature, and nothing else does.
TEST(StatusIcon, SignatureFollowsWhatIsDrawn)
{
    const QColor white(255, 255, 255);
    const std::vector<StatusIcon::Entry> two
        = {{Provider::chatGPT, liveState(60, 80)}, {Provider::claude, liveState(25, std::nullopt)}};
    const QByteArray base = StatusIcon::signature(two, white);
    UsageState later = liveState(60, 80);
    EXPECT_EQ(StatusIcon::signature({{Provider::chatGPT, later}, two[1]}, white), base)
        << "the same figures read again";
    const std::vector<std::vector<StatusIcon::Entry>> different = {
        {{Provider::chatGPT, liveState(59.5, 80)}, two[1]},
        {{Provider::chatGPT, liveState(60, std::nullopt)}, two[1]},
        {{Provider::chatGPT, UsageState::unavailable("stale")}, two[1]},
        {two[0]},
        {two[1], two[0]},
    };
    for (const auto& entries : different)
        EXPECT_NE(StatusIcon::signature(entries, white), base);
    EXPECT_NE(StatusIcon::signature(two, QColor(0, 0, 0)), base);
    EXPECT_NE(StatusIcon::signature(two, white, QColor(26, 26, 26)), base);
}

TEST(StatusIcon, LegibleOnDarkAndLightPanels)
{
    // The icon drawn in the panel's foreground stands out from the panel.
    struct Panel {
        QColor background;
        QColor foreground;
    };
    for (const Panel& panel : {Panel{QColor(0x30, 0x30, 0x30), QColor(255, 255, 255)},
             Panel{QColor(0xf0, 0xf0, 0xf0), QColor(0, 0, 0, 222)}}) {
        QImage composed(20, 22, QImage::Format_ARGB32_Premultiplied);
        composed.fill(panel.background);
        QPainter painter(&composed);
        painter.drawImage(0, 0, StatusIcon::draw({{Provider::chatGPT, liveState(100, 100)}}, panel.foreground, 1));
        painter.end();
        const auto [x, y] = onRing(10, 8.5, 0);
        const int ring = qGray(composed.pixel(static_cast<int>(x), static_cast<int>(y)));
        EXPECT_GT(std::abs(ring - qGray(panel.background.rgb())), 150) << panel.background.name().toStdString();
    }
}

#include "core/model/Pace.h"
#include "ui/tray/TrayMenu.h"
#include <QSignalSpy>

namespace {

TEST(TrayMenu, LinesForEachState)
{
    const TimeZone utc = TimeZone::utc();
    UsageSnapshot both;
    both.observedAt = kNow;
    both.fiveHour = FuelWindow{34.4, kNow + Seconds(3600)}; // 06:46 UTC the same day
    both.weekly = FuelWindow{60, kNow + Seconds(3 * 86400)};
    UsageSnapshot weeklyOnly;
    weeklyOnly.observedAt = kNow;
    weeklyOnly.weekly = FuelWindow{11, std::nullopt};
    const std::vector<TrayMenu::Entry> installed = {
        {Provider::chatGPT, UsageState::live(both)},
        {Provider::claude, UsageState::live(weeklyOnly)},
    };
    EXPECT_EQ(TrayMenu::lines(installed, kNow, utc),
        (QStringList{QStringLiteral("ChatGPT \u00B7 5-hour 34 % left \u00B7 resets 06:46"),
            QStringLiteral("ChatGPT \u00B7 weekly 60 % left \u00B7 resets ")
                + QString::fromStdString(clockText(kNow + Seconds(3 * 86400), kNow, utc)),
            QStringLiteral("Claude \u00B7 weekly 11 % left")}));
    EXPECT_EQ(
        TrayMenu::lines(
            {{Provider::chatGPT, UsageState::authRequired()}, {Provider::claude, UsageState::loading()}}, kNow, utc),
        (QStringList{QStringLiteral("ChatGPT \u00B7 Sign in with Codex"),
            QStringLiteral("Claude \u00B7 Checking usage\u2026")}));
}

// A host holding the layout must never click a stale item: the same actions
// carry the new texts, and only the number of lines adds or removes one.
TEST(TrayMenu, UpdatedInPlace)
{
    TrayMenu menu;
    menu.update({QStringLiteral("a"), QStringLiteral("b")}, TrayMenu::ClaudeAction::connect, true, false);
    const std::vector<QAction*> before = menu.lineActions();
    QStringList texts;
    for (QAction* action : menu.menu()->actions())
        if (action->isVisible() && !action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts,
        (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Show Gauges"), QStringLiteral("Refresh"),
            QStringLiteral("Connect Claude Code"), QStringLiteral("Check for Updates\u2026"),
            QStringLiteral("Start at Login"), QStringLiteral("Quit Meterly")}));
    EXPECT_EQ(menu.menu()->defaultAction(), menu.showGauges());
    EXPECT_TRUE(before[0]->isEnabled()) << "the keys reach the figures";
    QSignalSpy shows(&menu, &TrayMenu::showGaugesRequested);
    before[1]->trigger();
    EXPECT_EQ(shows.count(), 1) << "choosing a figure shows the gauges";
    EXPECT_TRUE(menu.startAtLogin()->isCheckable());

    menu.update({QStringLiteral("c"), QStringLiteral("d")}, TrayMenu::ClaudeAction::disconnect, false, true);
    EXPECT_EQ(menu.lineActions(), before);
    EXPECT_EQ(before[1]->text(), QStringLiteral("d"));
    texts.clear();
    for (QAction* action : menu.menu()->actions())
        if (action->isVisible() && !action->isSeparator())
            texts << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
    EXPECT_EQ(texts,
        (QStringList{QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("Show Gauges"), QStringLiteral("Refresh"),
            QStringLiteral("Disconnect Claude Code"), QStringLiteral("Start at Login [x]"),
            QStringLiteral("Quit Meterly")}));
    menu.update({QStringLiteral("e")}, TrayMenu::ClaudeAction::none, false, false);
    ASSERT_EQ(menu.lineActions().size(), 1u);
    EXPECT_EQ(menu.lineActions()[0], before[0]);
}

} // namespace
