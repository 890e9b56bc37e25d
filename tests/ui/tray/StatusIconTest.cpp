#include "ui/tray/StatusIcon.h"

#include "ui/app/DesktopAppearance.h"
#include "ui/gauge/GaugeFonts.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainterPath>

#include <QPainter>

#include <algorithm>
#include <cmath>

using namespace meterly;

namespace {

const Instant kNow = instantFromUnixSeconds(1'797'400'000);

UsageState liveState(std::optional<double> fiveHourRemaining, std::optional<double> weeklyRemaining)
{
    UsageSnapshot snapshot;
    snapshot.observedAt = kNow;
    if (fiveHourRemaining)
        snapshot.set(WindowKind::fiveHour, FuelWindow{*fiveHourRemaining, std::nullopt});
    if (weeklyRemaining)
        snapshot.set(WindowKind::weekly, FuelWindow{*weeklyRemaining, std::nullopt});
    return UsageState::live(snapshot);
}

UsageState liveMonth(double remaining)
{
    UsageSnapshot snapshot;
    snapshot.observedAt = kNow;
    snapshot.set(WindowKind::monthly, FuelWindow{remaining, std::nullopt});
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
    EXPECT_EQ(StatusIcon::size(3), QSize(22, 22)) << "and so do three";
    EXPECT_EQ(StatusIcon::toolTip({}), "Meterly");
    EXPECT_EQ(StatusIcon::toolTip({Provider::chatGPT, Provider::claude}), "Meterly - ChatGPT, Claude");
    EXPECT_EQ(StatusIcon::toolTip({Provider::claude}, {"Claude runs dry at 14:20, 40 min before the reset"}),
        "Meterly - Claude\nClaude runs dry at 14:20, 40 min before the reset");
    EXPECT_EQ(StatusIcon::toolTip({Provider::chatGPT, Source(Provider::chatGPT, Account{"work", "/home/u/.codex-w"})}),
        "Meterly - ChatGPT, ChatGPT work")
        << "two accounts of one provider, each by its name";
    EXPECT_EQ(StatusIcon::accessibleName(), QString::fromUtf8("Meterly \u00B7 usage gauges"));
}

TEST(StatusIcon, RingsByPixel)
{
    const QColor white(255, 255, 255);
    for (const qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        // Several providers: one ring each, the window nearest to empty.
        // ChatGPT (top left) full five-hour, weekly at 80 %: its ring shows
        // 80 %; Claude (bottom right) a quarter, no weekly: a quarter.
        const QImage two = StatusIcon::draw(
            {{Provider::chatGPT, liveState(100, 80)}, {Provider::claude, liveState(25, std::nullopt)}}, white, ratio);
        EXPECT_EQ(two.size(), QSize(22, 22) * ratio);
        for (double degrees : {0.0, 90.0, 180.0, 270.0}) {
            const auto [x, y] = onRing(6, 4.6, degrees, 6);
            EXPECT_GT(alphaAt(two, x, y), 200) << "80 % reaches three quarters, at " << degrees;
        }
        const auto [ex, ey] = onRing(6, 4.6, 320, 6);
        EXPECT_LT(alphaAt(two, ex, ey), 128) << "past 80 % only the track";
        EXPECT_LT(alphaAt(two, 6, 6), 10) << "no second ring inside";
        // The quarter runs from below the centre clockwise, through the lower left.
        const auto [qx, qy] = onRing(16, 4.6, 45, 16);
        EXPECT_GT(alphaAt(two, qx, qy), 150);
        const auto [tx, ty] = onRing(16, 4.6, 180, 16);
        EXPECT_LT(alphaAt(two, tx, ty), 128) << "past the quarter only the track";
        EXPECT_EQ(alphaAt(two, 19, 3), 0) << "nothing in the free corners";
        EXPECT_EQ(alphaAt(two, 3, 19), 0);
        // Each line more than 2 pixels thick at scale 1: along the full
        // ring's leftmost column, from the outside in.
        int solid = 0;
        for (double x = 0; x < 4; x += 1 / ratio)
            solid += alphaAt(two, x, 6) > 160;
        EXPECT_GE(solid, 2 * ratio) << "the line is thick enough to read";

        // Three: a triangle in the same square, the third provider without data (its dot).
        const QImage three
            = StatusIcon::draw({{Provider::chatGPT, liveState(100, 100)}, {Provider::claude, liveState(100, 100)},
                                   {Provider::copilot, UsageState::unavailable("stale")}},
                white, ratio);
        EXPECT_EQ(three.size(), QSize(22, 22) * ratio);
        for (const auto& [cx, cy] : {std::pair{5.5, 5.5}, std::pair{16.5, 5.5}}) {
            const auto [x, y] = onRing(cx, 3.9, 90, cy);
            EXPECT_GT(alphaAt(three, x, y), 200) << "a full ring at " << cx << ", " << cy;
        }
        EXPECT_GT(alphaAt(three, 11, 16.5), 150) << "the third one's no-data dot";
        const auto [gx, gy] = onRing(11, 3.9, 90, 16.5);
        EXPECT_LT(alphaAt(three, gx, gy), 128) << "around it only the track";
        if (ratio == 2) { // the gap is one point: only at scale 2 does a pixel lie wholly in it
            EXPECT_EQ(alphaAt(three, 11.2, 5.5), 0) << "the rings do not touch";
        }

        // Copilot alone: its month is the one full-size ring, with no inner one.
        const QImage month = StatusIcon::draw({{Provider::copilot, liveMonth(100)}}, white, ratio);
        const auto [mx, my] = onRing(10, 8.5, 0);
        EXPECT_GT(alphaAt(month, mx, my), 200) << "the month, full";
        const auto [wx, wy] = onRing(10, 4.75, 0);
        EXPECT_EQ(alphaAt(month, wx, wy), 0) << "no weekly ring inside";

        // A provider without windows (a stale snapshot shows as none): tracks and the dot.
        const QImage stale = StatusIcon::draw({{Provider::claude, UsageState::unavailable("stale")}}, white, ratio);
        EXPECT_EQ(stale.size(), QSize(20, 22) * ratio);
        EXPECT_GT(alphaAt(stale, 10, 11) + alphaAt(stale, 9.5, 10.5), 150) << "the no-data dot";
        const auto [sx, sy] = onRing(10, 8.5, 0);
        EXPECT_LT(alphaAt(stale, sx, sy), 128) << "only the track";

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
}

// The rings read by their body, not only their edge: the median contrast of
// the inked pixels against the panel, with one, two and three live providers,
// is at least 3:1 where the panel's colour is known (white or black rings).
// Where nothing tells, one grey serves light and dark panels alike: no single
// colour keeps 3:1 on both once its lines are smoothed, and this one keeps
// 2.5:1 on the default panels of the desktops (2.7:1 measured). The unfilled
// tracks stay visible.
TEST(StatusIcon, LegibleOnDarkAndLightPanels)
{
    struct Panel {
        const char* name;
        QColor color;
        bool hostDefault; // some desktop's panel looks so out of the box
    };
    const Panel panels[]
        = {{"white", QColor(0xff, 0xff, 0xff), true}, {"Plasma Breeze", QColor(0xef, 0xf0, 0xf1), true},
            {"LXQt", QColor(0xed, 0xec, 0xeb), true}, {"light grey", QColor(0xdc, 0xdc, 0xdc), false},
            {"Breeze Dark", QColor(0x31, 0x36, 0x3b), true}, {"waybar", QColor(0x2b, 0x30, 0x3b), true},
            {"polybar", QColor(0x22, 0x22, 0x22), true}, {"GNOME", QColor(0, 0, 0), true},
            {"Xfce", QColor(0x3c, 0x3c, 0x3c), true}, {"mid grey", QColor(0x80, 0x80, 0x80), false}};
    const std::vector<std::vector<StatusIcon::Entry>> icons = {
        {{Provider::chatGPT, liveState(70, 40)}},
        {{Provider::chatGPT, liveState(70, 40)}, {Provider::claude, liveState(35, 80)}},
        {{Provider::chatGPT, liveState(70, 40)}, {Provider::claude, liveState(35, 80)},
            {Provider::copilot, liveMonth(55)}},
    };
    // Every case enlarged eight times, a row per panel, to look at.
    QImage sheet(8 * 6 * 26, 8 * static_cast<int>(std::size(panels)) * 26, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter sheetPainter(&sheet);
    int row = 0;
    for (const Panel& panel : panels) {
        int column = 0;
        DesktopAppearance::Inputs known;
        known.panelColor = panel.color;
        for (const bool told : {true, false}) {
            const DesktopAppearance::TrayTone tone
                = DesktopAppearance::trayTone(told ? known : DesktopAppearance::Inputs{});
            if (!told && !panel.hostDefault)
                continue;
            for (const auto& live : icons) {
                SCOPED_TRACE(std::string(panel.name) + ", " + tone.name().toStdString() + ", "
                    + std::to_string(live.size()) + " live");
                const QImage icon = StatusIcon::draw(live, tone.color(), 1);
                QImage composed(icon.size(), QImage::Format_ARGB32_Premultiplied);
                composed.fill(panel.color);
                QPainter painter(&composed);
                painter.drawImage(0, 0, icon);
                painter.end();
                sheetPainter.fillRect(8 * 26 * column, 8 * 26 * row, 8 * 26, 8 * 26, panel.color);
                sheetPainter.drawImage(QPoint(8 * (26 * column + 2), 8 * (26 * row + 2)),
                    composed.scaled(composed.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation));
                ++column;
                std::vector<double> inked;
                for (int y = 0; y < icon.height(); ++y) {
                    for (int x = 0; x < icon.width(); ++x) {
                        if (qAlpha(icon.pixel(x, y)) >= 128)
                            inked.push_back(DesktopAppearance::contrast(composed.pixelColor(x, y), panel.color));
                    }
                }
                ASSERT_FALSE(inked.empty());
                std::nth_element(inked.begin(), inked.begin() + inked.size() / 2, inked.end());
                EXPECT_GE(inked[inked.size() / 2], told ? 3.0 : 2.5) << "the median inked pixel";
                // Right of the first ring, which its 70 % or 40 % never reaches.
                const auto [tx, ty] = live.size() == 1 ? onRing(10, 8.5, 300)
                    : live.size() == 2                 ? std::pair{6.0 + 4.6, 6.0}
                                                       : std::pair{5.5 + 3.9, 5.5};
                const QColor track = composed.pixelColor(static_cast<int>(tx), static_cast<int>(ty));
                EXPECT_GE(DesktopAppearance::contrast(track, panel.color), 1.4) << "the unfilled track";
            }
        }
        ++row;
    }
    sheetPainter.end();
    sheet.save(QStringLiteral("tray-icons.png"));
}

#include "core/model/Pace.h"
#include "ui/app/AccessibleApplication.h"
#include "ui/tray/TrayMenu.h"
#include <QAccessible>
#include <QSignalSpy>

namespace {

QStringList shown(const std::vector<TrayMenu::Line>& lines)
{
    QStringList texts;
    for (const TrayMenu::Line& line : lines)
        texts << line.text;
    return texts;
}

QStringList spoken(const std::vector<TrayMenu::Line>& lines)
{
    QStringList texts;
    for (const TrayMenu::Line& line : lines)
        texts << line.spoken;
    return texts;
}

TEST(TrayMenu, LinesForEachState)
{
    const TimeZone utc = TimeZone::utc();
    UsageSnapshot both;
    both.observedAt = kNow;
    both.set(WindowKind::fiveHour, FuelWindow{34.4, kNow + Seconds(3600)}); // 06:46 UTC the same day
    both.set(WindowKind::weekly, FuelWindow{60, kNow + Seconds(3 * 86400)});
    UsageSnapshot weeklyOnly;
    weeklyOnly.observedAt = kNow;
    weeklyOnly.set(WindowKind::weekly, FuelWindow{11, std::nullopt});
    UsageSnapshot month;
    month.observedAt = kNow;
    month.set(WindowKind::monthly, FuelWindow{41.2, instantFromUnixSeconds(1'798'761'600)}); // Jan 1, midnight
    UsageSnapshot day;
    day.observedAt = kNow;
    day.set(WindowKind::daily, FuelWindow{58, kNow + Seconds(3600)}, "Pro");
    day.set(WindowKind::daily, FuelWindow{81, kNow + Seconds(3600)}, "Flash");
    const std::vector<TrayMenu::Entry> installed = {
        {Provider::chatGPT, UsageState::live(both)},
        {Provider::claude, UsageState::live(weeklyOnly)},
        {Provider::copilot, UsageState::live(month)},
        {Provider::gemini, UsageState::live(day)},
    };
    EXPECT_EQ(shown(TrayMenu::lines(installed, kNow, utc)),
        (QStringList{QStringLiteral("ChatGPT \u00B7 5-hour 34 % left \u00B7 resets 06:46"),
            QStringLiteral("ChatGPT \u00B7 weekly 60 % left \u00B7 resets ")
                + QString::fromStdString(clockText(kNow + Seconds(3 * 86400), kNow, utc)),
            QStringLiteral("Claude \u00B7 weekly 11 % left"),
            QStringLiteral("Copilot \u00B7 monthly 41 % left \u00B7 resets Jan 1"),
            QStringLiteral("Gemini \u00B7 Pro daily 58 % left \u00B7 resets 06:46"),
            QStringLiteral("Gemini \u00B7 Flash daily 81 % left \u00B7 resets 06:46")}));
    EXPECT_EQ(
        shown(TrayMenu::lines(
            {{Provider::chatGPT, UsageState::authRequired()}, {Provider::claude, UsageState::loading()}}, kNow, utc)),
        (QStringList{QStringLiteral("ChatGPT \u00B7 Sign in with Codex"),
            QStringLiteral("Claude \u00B7 Checking usage\u2026")}));
    // The share used where the preferences say so, and the counts behind a month.
    UsageSnapshot counted = month;
    counted.windows.front().counts = UsageCounts{177, 300};
    Preferences used;
    used.display = FigureDisplay::used;
    EXPECT_EQ(shown(TrayMenu::lines(
                  {{Provider::chatGPT, UsageState::live(both)}, {Provider::copilot, UsageState::live(counted)}}, kNow,
                  utc, used)),
        (QStringList{QStringLiteral("ChatGPT \u00B7 5-hour 66 % used \u00B7 resets 06:46"),
            QStringLiteral("ChatGPT \u00B7 weekly 40 % used \u00B7 resets ")
                + QString::fromStdString(clockText(kNow + Seconds(3 * 86400), kNow, utc)),
            QStringLiteral("Copilot \u00B7 monthly 59 % \u00B7 177 of 300 used \u00B7 resets Jan 1")}));
    // Another account's name is one more part of its lines.
    const Source work(Provider::chatGPT, Account{"work", "/home/me/.codex-work"});
    EXPECT_EQ(TrayMenu::lines({{work, UsageState::live(both)}}, kNow, utc).front().text,
        QStringLiteral("ChatGPT \u00B7 work \u00B7 5-hour 34 % left \u00B7 resets 06:46"));

    // What a reader speaks for each: no " · ", no dash, no date's
    // punctuation; resets as a person says them.
    const QLocale saved;
    QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    EXPECT_EQ(spoken(TrayMenu::lines(installed, kNow, utc)),
        (QStringList{QStringLiteral("ChatGPT, five hour 34 percent left, resets today at 06:46"),
            QStringLiteral("ChatGPT, weekly 60 percent left, resets Saturday at 05:46"),
            QStringLiteral("Claude, weekly 11 percent left"),
            QStringLiteral("Copilot, monthly 41 percent left, resets 1 January 2027"),
            QStringLiteral("Gemini, Pro daily 58 percent left, resets today at 06:46"),
            QStringLiteral("Gemini, Flash daily 81 percent left, resets today at 06:46")}));
    EXPECT_EQ(spoken(TrayMenu::lines(
                  {{work, UsageState::live(counted)},
                      {Provider::copilot, UsageState::unavailable("Not signed in \u00B7 run copilot login")}},
                  kNow, utc, used)),
        (QStringList{QStringLiteral("ChatGPT, work, monthly 59 percent, 177 of 300 used, resets 1 January 2027"),
            QStringLiteral("Copilot, Not signed in, run copilot login")}));
    QLocale::setDefault(saved);
}

// A host holding the layout must never click a stale item: the same actions
// carry the new texts, and only the number of lines adds or removes one.
TEST(TrayMenu, UpdatedInPlace)
{
    TrayMenu menu;
    menu.update({{QStringLiteral("a"), QStringLiteral("A")}, {QStringLiteral("b"), QStringLiteral("B")}},
        TrayMenu::ClaudeAction::connect, true, false);
    const std::vector<QAction*> before = menu.lineActions();
    QStringList texts;
    for (QAction* action : menu.menu()->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts,
        (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Show Gauges"), QStringLiteral("Refresh"),
            QStringLiteral("Connect Claude Code"), QStringLiteral("Check for Updates\u2026"),
            QStringLiteral("Preferences\u2026"), QStringLiteral("Start at Login"), QStringLiteral("Quit Meterly")}));
    EXPECT_EQ(menu.menu()->defaultAction(), menu.showGauges());
    EXPECT_TRUE(before[0]->isEnabled()) << "the keys reach the figures";
    QSignalSpy shows(&menu, &TrayMenu::showGaugesRequested);
    before[1]->trigger();
    EXPECT_EQ(shows.count(), 1) << "choosing a figure shows the gauges";
    EXPECT_TRUE(menu.startAtLogin()->isCheckable());

    menu.update({{QStringLiteral("c"), QStringLiteral("C")}, {QStringLiteral("d"), QStringLiteral("D")}},
        TrayMenu::ClaudeAction::disconnect, false, true);
    EXPECT_EQ(menu.lineActions(), before);
    EXPECT_EQ(before[1]->text(), QStringLiteral("d"));
    texts.clear();
    // What is not offered is not in the menu, hidden or otherwise.
    for (QAction* action : menu.menu()->actions())
        if (!action->isSeparator())
            texts << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
    EXPECT_EQ(texts,
        (QStringList{QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("Show Gauges"), QStringLiteral("Refresh"),
            QStringLiteral("Disconnect Claude Code"), QStringLiteral("Preferences\u2026"),
            QStringLiteral("Start at Login [x]"), QStringLiteral("Quit Meterly")}));
    menu.update({{QStringLiteral("e"), QStringLiteral("E")}}, TrayMenu::ClaudeAction::none, false, false);
    ASSERT_EQ(menu.lineActions().size(), 1u);
    EXPECT_EQ(menu.lineActions()[0], before[0]);
}

// The menu as a reader walks it: an item per action in the menu's order
// (Qt's focus events count in it), each named for the ear, Start at Login a
// check box, the separators leading nowhere.
TEST(TrayMenu, AsAReaderMeetsIt)
{
    AccessibleApplication::install();
    TrayMenu menu;
    menu.update(
        {{QStringLiteral("ChatGPT \u00B7 5-hour 34 % left"), QStringLiteral("ChatGPT, five hour 34 percent left")}},
        TrayMenu::ClaudeAction::none, true, true);
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(menu.menu());
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->role(), QAccessible::PopupMenu);
    EXPECT_EQ(tree->text(QAccessible::Name), QStringLiteral("Meterly"));
    ASSERT_EQ(tree->childCount(), static_cast<int>(menu.menu()->actions().size()));
    QStringList items;
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* item = tree->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(tree->indexOfChild(item), i);
        EXPECT_EQ(item->parent(), tree);
        if (item->role() == QAccessible::Separator)
            continue;
        const QAccessible::State state = item->state();
        items << item->text(QAccessible::Name)
                + (item->role() == QAccessible::CheckBox ? QStringLiteral(" [check box") : QStringLiteral(" [item"))
                + (state.checked ? QStringLiteral(", checked]") : QStringLiteral("]"));
    }
    EXPECT_EQ(items,
        (QStringList{QStringLiteral("ChatGPT, five hour 34 percent left [item]"), QStringLiteral("Show Gauges [item]"),
            QStringLiteral("Refresh [item]"), QStringLiteral("Check for Updates [item]"),
            QStringLiteral("Preferences [item]"), QStringLiteral("Start at Login [check box, checked]"),
            QStringLiteral("Quit Meterly [item]")}));

    // The check box toggles; the line is pressed.
    QAccessibleInterface* login = QAccessible::queryAccessibleInterface(menu.startAtLogin());
    ASSERT_NE(login, nullptr);
    ASSERT_NE(login->actionInterface(), nullptr);
    EXPECT_EQ(login->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
    QSignalSpy toggled(&menu, &TrayMenu::startAtLoginToggled);
    login->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_FALSE(toggled.at(0).at(0).toBool());
    EXPECT_FALSE(login->state().checked);
    QSignalSpy shows(&menu, &TrayMenu::showGaugesRequested);
    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(menu.lineActions().front());
    line->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(shows.count(), 1);
}

} // namespace
