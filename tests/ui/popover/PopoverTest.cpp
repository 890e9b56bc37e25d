// The popover's content read from a real store whose sources the test
// controls, laid out as the user sees it; and where the window opens.
#include "ui/popover/PopoverView.h"

#include "PopoverFixture.h"
#include "ui/app/DesktopAppearance.h"
#include "ui/gauge/FuelPalette.h"
#include "ui/gauge/GaugeView.h"
#include "ui/gauge/MarkImages.h"
#include "ui/popover/PopoverWindow.h"
#include "ui/popover/SourceLines.h"
#include "ui/popover/Symbols.h"
#include "ui/update/AppUpdater.h"

#include <gtest/gtest.h>

#include <map>

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <functional>

using namespace meterly;
using meterly::test::gaugesOf;
using meterly::test::kNow;
using meterly::test::part;
using meterly::test::Popover;
using meterly::test::providerLinesOf;

// Checks the popover as a whole, then the window's placement, the appearance rules and one painted
// symbol. Tests on the fixture write files and set provider states, call refresh, which turns the
// event loop until the store is done, and then find the view's parts by object name. Tests about
// updates build an AppUpdater and a view of their own, because the fixture's updater was started
// on its Info.json in SetUp. Placement and appearance are tables of inputs and expected results
// that need no store. The longest test walks the view through its states in both appearances,
// looks for text that does not fit, and saves a picture of each.
TEST_F(Popover, NoProviderAndTheUpdateProblem)
{
    // Nothing is placed under root and the home holds no Claude settings, so no provider is found
    // and the list of provider lines must be empty.
    refresh();
    // One column of 270 between margins of 20 makes 310, and the empty square takes the place of a
    // single gauge.
    EXPECT_EQ(view->width(), 310);
    EXPECT_TRUE(shown(part(*view, "emptySection")));
    EXPECT_EQ(part(*view, "emptySection")->height(), 270);
    EXPECT_EQ(part<QLabel>(*view, "headline")->text(), "No fuel gauges available");
    EXPECT_TRUE(providerLinesOf(*view).empty());
    EXPECT_FALSE(shown(part(*view, "claudeCard")));
    // No feed and no key: updates come from elsewhere and the popover says
    // nothing of them.
    EXPECT_FALSE(shown(part<QLabel>(*view, "updateLine")));
    // Hidden, not just disabled: with both entries empty there is nothing the user could do here.
    EXPECT_FALSE(shown(part<SymbolButton>(*view, "updateButton")));

    // A missing or broken Info.json is a damaged installation, and says so.
    for (const char* contents : {static_cast<const char*>(nullptr), "[1]"}) {
        SCOPED_TRACE(contents ? contents : "missing");
        // Removed in both passes, so that the "missing" pass does not find the file SetUp wrote.
        // Removing a file that is already gone is no error.
        std::filesystem::remove(resources / "Info.json");
        if (contents)
            test::writeText(resources / "Info.json", contents);
        AppUpdater damaged(QString::fromStdString((resources / "Info.json").string()));
        damaged.start();
        // A file that cannot be read is kept apart from one whose entries are empty: only the
        // empty entries mean that updates are managed elsewhere.
        EXPECT_FALSE(damaged.managedElsewhere());
        PopoverView popover(*store, damaged, *marks, [] { return kNow; });
        popover.reevaluate();
        ASSERT_TRUE(shown(part<QLabel>(popover, "updateLine")));
        // The line may break after each slash and dot (zero-width spaces).
        EXPECT_EQ(part<QLabel>(popover, "updateLine")->text().remove(QChar(0x200B)).toStdString(),
            "Updates unavailable: The information file " + (resources / "Info.json").string()
                + (contents ? " is not a JSON object." : " is missing."));
        // The button stays in place but disabled, since this installation should update itself and
        // cannot.
        EXPECT_TRUE(shown(part<SymbolButton>(popover, "updateButton")));
        EXPECT_FALSE(part<SymbolButton>(popover, "updateButton")->isEnabled());
    }
}

// One entry set but invalid still says why; the other empty changes nothing.
TEST_F(Popover, AnInvalidUpdateConfigurationIsShown)
{
    // A null line means the update line must be hidden. managedElsewhere also decides whether the
    // update button is shown at all.
    struct Case {
        const char* name;
        const char* dictionary;
        bool managedElsewhere;
        const char* line;
    };
    // The "both null" row writes a null feed and leaves the key out, so an absent entry has to
    // count the same as an empty one. The last row has a key but no feed, and the complaint is
    // about the feed.
    const Case cases[] = {
        {"both empty", R"({"MeterlyUpdateFeedURL": "", "MeterlyUpdatePublicKey": ""})", true, nullptr},
        {"both null", R"({"MeterlyUpdateFeedURL": null})", true, nullptr},
        {"a feed over http", R"({"MeterlyUpdateFeedURL": "http://example.com/feed.json"})", false,
            "Updates unavailable: The update feed must be a valid HTTPS URL."},
        {"a key without a feed", R"({"MeterlyUpdatePublicKey": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})", false,
            "Updates unavailable: The update feed must be a valid HTTPS URL."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row overwrites the same file before its updater is made, so the updater never sees
        // the row before.
        test::writeText(resources / "Info.json", c.dictionary);
        AppUpdater configured(QString::fromStdString((resources / "Info.json").string()));
        configured.start();
        EXPECT_EQ(configured.managedElsewhere(), c.managedElsewhere);
        // The error is set even when updates are managed elsewhere. The view therefore cannot
        // decide by the error alone: the first two rows have one and still show no line.
        EXPECT_TRUE(configured.configurationError().has_value()) << "the modes still say why";
        PopoverView popover(*store, configured, *marks, [] { return kNow; });
        popover.reevaluate();
        EXPECT_EQ(shown(part<QLabel>(popover, "updateLine")), c.line != nullptr);
        EXPECT_EQ(shown(part<SymbolButton>(popover, "updateButton")), !c.managedElsewhere);
        if (c.line) {
            EXPECT_EQ(part<QLabel>(popover, "updateLine")->text(), c.line);
            // Shown but disabled: with a broken configuration no check can be started.
            EXPECT_FALSE(part<SymbolButton>(popover, "updateButton")->isEnabled());
        }
    }
}

TEST_F(Popover, FreePlanLineAndCheckingWhileRefreshing)
{
    place("usr/local/bin/codex");
    chatGPT = UsageState::freePlan();
    holdChatGPT = true;
    store->store().refresh(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(part<QLabel>(*view, "headline")->text(), QString::fromUtf8("Checking usage\u2026"));
    ASSERT_EQ(providerLinesOf(*view).size(), 1u);
    EXPECT_EQ(providerLinesOf(*view)[0]->text(), QString::fromUtf8("ChatGPT: Checking connection\u2026"));
    EXPECT_TRUE(part<SymbolButton>(*view, "refreshButton")->busy());
    holdChatGPT = false;
    refresh();
    EXPECT_EQ(part<QLabel>(*view, "headline")->text(), "No fuel gauges available");
    ASSERT_EQ(providerLinesOf(*view).size(), 1u);
    EXPECT_EQ(providerLinesOf(*view)[0]->text(), QString::fromUtf8("ChatGPT: Free plan \u00B7 fuel hidden"));
    EXPECT_FALSE(part<SymbolButton>(*view, "refreshButton")->busy());
}

// An installed provider without a gauge keeps a line beside the live ones,
// saying why; with none live the empty section lists them all instead.
TEST_F(Popover, ALineForEachInstalledSourceWithoutAGauge)
{
    place("usr/local/bin/codex");
    place("usr/local/bin/copilot");
    chatGPT = liveChatGPT();
    refresh();
    view->show();
    QCoreApplication::processEvents();
    ASSERT_EQ(gaugesOf(*view).size(), 1u);
    auto* section = view->findChild<SourceLines*>(QStringLiteral("sourceLines"));
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->isVisible());
    std::vector<QString> texts;
    for (QLabel* line : section->lines())
        texts.push_back(line->text().remove(QChar(0x200B)));
    EXPECT_EQ(texts, std::vector<QString>{QString::fromUtf8("Copilot \u00B7 Not signed in \u00B7 run copilot login")});
    toGallery(QStringLiteral("live-beside-signed-out"));

    settle();
    copilot = liveCopilot();
    refresh();
    EXPECT_FALSE(section->isVisible()) << "both live: no line";
    settle();
    chatGPT = UsageState::authRequired();
    copilot = UsageState::unavailable("Not signed in \u00B7 run copilot login");
    refresh();
    EXPECT_FALSE(section->isVisible()) << "none live: the empty section says it";
}

TEST_F(Popover, OneTwoAndThreeLiveProviders)
{
    // Only ChatGPT is live at first, so one gauge replaces the empty square and the width stays at
    // 310.
    place("usr/local/bin/codex");
    chatGPT = liveChatGPT();
    refresh();
    EXPECT_EQ(view->width(), 310);
    ASSERT_EQ(gaugesOf(*view).size(), 1u);
    EXPECT_FALSE(shown(part(*view, "emptySection")));

    place("usr/local/bin/claude");
    settings("{}");
    claudeQuota(30);
    refresh();
    // Shown before positions are read, because Qt does not lay out the children of a hidden widget
    // until it has to.
    view->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->width(), 580);
    const auto gauges = gaugesOf(*view);
    ASSERT_EQ(gauges.size(), 2u);
    // The order is fixed by provider: ChatGPT, Claude, then Copilot further down.
    EXPECT_EQ(gauges[0]->provider(), Provider::chatGPT);
    EXPECT_EQ(gauges[1]->provider(), Provider::claude);
    const QPoint first = gauges[0]->mapTo(view.get(), QPoint(0, 0));
    const QPoint second = gauges[1]->mapTo(view.get(), QPoint(0, 0));
    EXPECT_EQ(first, QPoint(20, 20));
    // 20 of margin and one column of 270 put the second gauge at x = 290; with another column and
    // margin the width is 580.
    EXPECT_EQ(second, QPoint(290, 20)) << "two columns of 270";
    EXPECT_FALSE(shown(part(*view, "claudeCard"))) << "Claude live: no card";

    // Copilot third: three in a row where the screen's free width allows, else two columns, else one.
    settle(); // the refresh that showing it started
    place("usr/local/bin/copilot");
    copilot = liveCopilot();
    refresh();
    ASSERT_EQ(gaugesOf(*view).size(), 3u);
    EXPECT_EQ(gaugesOf(*view)[2]->provider(), Provider::copilot);
    // Each row has the free width and where the gauges of the first row must stand. Three columns
    // need 850, two 580, one 310: 1200 holds three, 700 holds two as 850 is too wide, and 400
    // holds one.
    const std::pair<int, QList<QPoint>> layouts[] = {
        {1200, {{20, 20}, {290, 20}, {560, 20}}},
        {700, {{20, 20}, {290, 20}}},
        {400, {{20, 20}}},
    };
    for (const auto& [width, firstRow] : layouts) {
        SCOPED_TRACE(width);
        // The height of 2000 is generous on purpose, so that only the width decides the number of
        // columns and nothing needs to scroll.
        view->setAvailableSize(QSize(width, 2000));
        QCoreApplication::processEvents();
        EXPECT_EQ(view->width(), PopoverView::widthFor(static_cast<std::size_t>(firstRow.size())));
        const auto cells = gaugesOf(*view);
        // Only the first row is compared exactly; gauges further down are covered by the check
        // that each lies inside the view.
        for (qsizetype i = 0; i < firstRow.size(); ++i)
            EXPECT_EQ(cells[static_cast<std::size_t>(i)]->mapTo(view.get(), QPoint(0, 0)), firstRow[i]) << i;
        // The rest below, nothing cut: every gauge inside the view.
        for (GaugeView* gauge : cells)
            EXPECT_TRUE(view->rect().contains(QRect(gauge->mapTo(view.get(), QPoint(0, 0)), gauge->size())));
    }
    EXPECT_EQ(PopoverView::widthFor(3), 850);
}

// The popover opened before the first refresh is over: a gauge arrives while
// it is shown, and the window grows to hold it.
TEST_F(Popover, AGaugeThatArrivesWhileShown)
{
    // Claude alone is live when the window opens, so it starts at the width of one gauge.
    place("usr/local/bin/claude");
    settings("{}");
    claudeQuota(30);
    refresh();
    // release() empties the fixture's pointer, so TearDown has no view left to delete. The window
    // is local and gone before TearDown drops the store that the view reads.
    PopoverWindow window(view.release());
    // An empty icon rectangle stands for a tray that does not say where its icon is; the window
    // then goes by the cursor.
    window.showNear(QRect(), QPoint());
    // Showing the popover starts a refresh. It has to be over before codex appears, so that the
    // next one reads the new state from its start.
    settle();

    // ChatGPT's result comes last in a refresh, with its end.
    place("usr/local/bin/codex");
    chatGPT = liveChatGPT();
    refresh();
    // Another turn of the event loop, for layout and resize events posted when the gauge was
    // added.
    QCoreApplication::processEvents();
    const auto gauges = gaugesOf(*window.view());
    ASSERT_EQ(gauges.size(), 2u);
    for (const GaugeView* gauge : gauges)
        EXPECT_TRUE(shown(gauge)) << gauge->provider().index();
    // A second view on the same store serves as the measure: built with both gauges, it has the
    // size the open window must have grown to. A window that kept its first size would still be
    // 310 wide.
    PopoverView opened(*store, *updater, *marks, [] { return kNow; });
    opened.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(window.view()->size(), opened.size()) << "as large as a popover opened with both";
    EXPECT_EQ(window.view()->width(), 580);
}

TEST_F(Popover, ClaudeCardForEachStatus)
{
    struct Case {
        const char* name;
        std::function<void(Popover&)> arrange;
        Symbol symbol;
        const char* title;
        bool connect, disconnect, link;
    };
    const Case cases[] = {
        {"Claude desktop app only",
            [](Popover& t) { std::filesystem::create_directories(t.root / "Applications/Claude.app"); }, Symbol::link,
            "Claude needs Claude Code", false, false, true},
        {"not connected", [](Popover& t) { t.settings("{}"); }, Symbol::link, "Show Claude fuel", true, false, false},
        {"another status line",
            [](Popover& t) { t.settings(R"({"statusLine": {"type": "command", "command": "my-line"}})"); },
            Symbol::link, "Show Claude fuel", true, false, false},
        {"unreadable settings", [](Popover& t) { t.settings("{"); }, Symbol::link, "Claude Code settings unreadable",
            false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home / ".claude");
        std::filesystem::remove_all(root / "Applications");
        c.arrange(*this);
        refresh();
        ASSERT_TRUE(shown(part(*view, "claudeCard")));
        EXPECT_EQ(part<QLabel>(*view, "cardTitle")->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(part<SymbolLabel>(*view, "cardSymbol")->symbol(), c.symbol);
        EXPECT_EQ(shown(part<QPushButton>(*view, "connectButton")), c.connect);
        EXPECT_EQ(shown(part<QPushButton>(*view, "disconnectButton")), c.disconnect);
        EXPECT_EQ(shown(part<QWidget>(*view, "claudeCodeLink")), c.link);
        EXPECT_FALSE(part<QLabel>(*view, "cardDescription")->text().isEmpty());
        EXPECT_FALSE(shown(part<QLabel>(*view, "cardMessage")));
    }

    // Connecting through the card: the message shows and the status is connected.
    std::filesystem::remove_all(home / ".claude");
    place("usr/local/bin/claude");
    place("opt/meterly/bin/meterly");
    settings("{}");
    refresh();
    ASSERT_TRUE(shown(part<QPushButton>(*view, "connectButton")));
    EXPECT_EQ(part<QPushButton>(*view, "connectButton")->toolTip(),
        "Add Meterly to Claude Code's status line. Settings are backed up first.");
    part<QPushButton>(*view, "connectButton")->click();
    refresh();
    EXPECT_EQ(part<QLabel>(*view, "cardTitle")->text(), QString::fromUtf8("Claude connected \u00B7 waiting for quota"));
    EXPECT_EQ(part<SymbolLabel>(*view, "cardSymbol")->symbol(), Symbol::checkmarkCircle);
    EXPECT_TRUE(shown(part<QPushButton>(*view, "disconnectButton")));
    EXPECT_EQ(part<QPushButton>(*view, "disconnectButton")->toolTip(), "Restore your previous Claude Code status line");
    EXPECT_TRUE(shown(part<QLabel>(*view, "cardMessage")));
    EXPECT_FALSE(part<QLabel>(*view, "cardMessage")->text().isEmpty());
}

TEST_F(Popover, FooterNamesAndBackgroundInEachAppearance)
{
    GaugeView::installAccessibility();
    refresh();
    // Without an accessible interface the lambda returns an empty string, so the comparison fails
    // with a readable message and no null pointer is followed.
    const auto name = [](QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(name(part<SymbolButton>(*view, "refreshButton")), "Refresh");
    EXPECT_EQ(part<SymbolButton>(*view, "refreshButton")->toolTip(), "Refresh usage and installed providers");
    // The fixture has no feed, so this button is hidden here, yet it must carry its name all the
    // same.
    EXPECT_EQ(name(part<SymbolButton>(*view, "updateButton")), "Check for app updates");
    EXPECT_EQ(name(part<SymbolButton>(*view, "quitButton")), "Quit Meterly");

    for (const bool dark : {false, true}) {
        view->setDark(dark);
        const QImage shot = view->grab().toImage();
        const QColor expected = FuelPalette{dark}.background();
        // Two pixels in from opposite corners: the last column is width - 1, so width - 3 lies as
        // far inside as 2 does from column 0. Both must show the palette's background, which
        // proves it is painted across the whole view and follows setDark.
        for (const QPoint at : {QPoint(2, 2), QPoint(shot.width() - 3, shot.height() - 3)})
            EXPECT_EQ(QColor(shot.pixel(at)), expected) << (dark ? "dark" : "light");
    }
}

TEST_F(Popover, AFoundUpdateFillsTheUpdateButton)
{
    test::writeText(resources / "Info.json",
        R"({"MeterlyUpdateFeedURL": "https://updates.example.com/feed.json",
            "MeterlyUpdatePublicKey": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
    // Running as 1.0.0, so that the 2.0.0 offered by the fixture's feed counts as newer.
    AppUpdater found(QString::fromStdString((resources / "Info.json").string()), QStringLiteral("1.0.0"));
    // Put in place before start so that no check can go out to the network. The replacement calls
    // done at once, within the call.
    found.fetch = answerVersion2;
    found.start();
    // The view exists before the update is found, so the button can change only if the view
    // follows the updater by itself; nothing here calls reevaluate.
    PopoverView withUpdate(*store, found, *marks, [] { return kNow; });
    EXPECT_TRUE(part<SymbolButton>(withUpdate, "updateButton")->isEnabled());
    EXPECT_FALSE(shown(part<QLabel>(withUpdate, "updateLine")));
    // The answer comes before this returns, so the button is read straight after it without
    // turning the event loop.
    found.runScheduledCheck();
    EXPECT_EQ(part<SymbolButton>(withUpdate, "updateButton")->symbol(), Symbol::arrowDownAppFilled);
    EXPECT_EQ(part<SymbolButton>(withUpdate, "updateButton")->toolTip(), "Install Meterly 2.0");
    EXPECT_EQ(part<SymbolButton>(withUpdate, "updateButton")->accessibleName(), "Install Meterly 2.0");
}

// The work area is the screen less its panels: the popover lies wholly inside
// it, beside the icon (or the pointer where the tray does not say where the
// icon is), never over a panel.
TEST(PopoverPlacement, BesideTheIconInsideTheWorkArea)
{
    // The area ends at 24 + 744 = 768, the bottom of the screen; only the top is taken by a panel.
    const QRect topPanel(0, 24, 1024, 744); // 1024 x 768 less a top panel of 24
    const QRect plasma(0, 0, 1280, 676); // 1280 x 720 less Plasma's bottom panel from 676
    const QSize size(310, 400);
    // An empty icon rectangle makes the cursor the anchor; rows with an icon leave the cursor at
    // its default.
    struct Case {
        const char* name;
        QRect area;
        QRect icon;
        QPoint cursor;
        QSize size;
        QPoint expected;
    };
    // The popover is centred on the icon or cursor, 4 pixels away, then clamped to the area. The
    // first icon's centre is 510, so x = 510 - 155 = 355 and y = 22 + 4 = 26. At the right edge
    // 1010 - 155 = 855 is pulled back to 714. For the icon at 746 there is no room below, so the
    // popover ends 4 above it. In Plasma's row with the pointer at 700, 4 above would end at 696,
    // inside the panel, so the bottom moves up to 676.
    const Case cases[] = {
        {"under an icon in the middle", topPanel, QRect(500, 0, 22, 22), {}, size, {510 - 155, 26}},
        {"clamped at the right edge", topPanel, QRect(1000, 0, 22, 22), {}, size, {1024 - 310, 26}},
        {"clamped at the left edge", topPanel, QRect(0, 0, 22, 22), {}, size, {0, 26}},
        {"above an icon in a bottom panel", topPanel, QRect(500, 746, 22, 22), {}, size, {510 - 155, 746 - 4 - 400}},
        {"no icon geometry: at the cursor", topPanel, QRect(), {600, 10}, size, {600 - 155, 24}},
        {"cursor low on the screen: above it", topPanel, QRect(), {600, 700}, size, {600 - 155, 700 - 4 - 400}},
        {"the pointer on an icon in Plasma's panel: above the panel, not over it", plasma, QRect(), {1190, 700},
            QSize(310, 441), {1280 - 310, 676 - 441}},
        {"an icon Plasma's panel reports: above it and the panel", plasma, QRect(1180, 684, 22, 22), {},
            QSize(580, 449), {1280 - 580, 676 - 449}},
        {"taller than the work area: its top at the area's", plasma, QRect(), {640, 700}, QSize(310, 700),
            {640 - 155, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint at = PopoverWindow::placement(c.icon, c.cursor, c.size, c.area);
        EXPECT_EQ(at, c.expected);
        // The last row is 700 high in an area of 676 and cannot lie inside; for it only the top
        // edge is required to stay visible.
        if (c.size.height() <= c.area.height()) {
            EXPECT_TRUE(c.area.contains(QRect(at, c.size)));
        }
    }
}

TEST(Appearance, PopoverAndTrayIconRules)
{
    using Scheme = DesktopAppearance::Scheme;
    using Kind = DesktopAppearance::TrayTone::Kind;
    struct Case {
        const char* name;
        DesktopAppearance::Inputs inputs;
        bool popoverDark;
        Kind icon;
    };
    const QColor polybar(0x22, 0x22, 0x22);
    const QColor trayerLight(0xee, 0xee, 0xee);
    const QColor breeze(0xef, 0xf0, 0xf1);
    const QColor breezeDark(0x2a, 0x2e, 0x32);
    const QColor lxqt(0xed, 0xec, 0xeb);
    // Xfce's panel as Debian packages it: dark mode on, the system style.
    const QString xfceDefault = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <value type="int" value="2"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
</channel>)");
    const std::optional<QColor> xfce = DesktopAppearance::xfcePanel(xfceDefault, {});
    ASSERT_TRUE(xfce.has_value());
    const Case cases[] = {
        {"nothing known, light palette", {Scheme::noPreference, false, "", "", {}}, false, Kind::midTone},
        {"nothing known, dark palette", {Scheme::noPreference, true, "", "", {}}, true, Kind::lightRings},
        {"portal prefers dark", {Scheme::dark, false, "KDE", "", {}}, true, Kind::lightRings},
        {"a light scheme says nothing of the panel", {Scheme::light, true, "XFCE", "", {}}, false, Kind::midTone},
        {"GNOME's top bar is dark in the light scheme", {Scheme::light, false, "ubuntu:GNOME", "", {}}, false,
            Kind::lightRings},
        {"the user names a light panel", {Scheme::dark, false, "GNOME", "light", {}}, true, Kind::darkRings},
        {"the user names a dark panel", {Scheme::light, false, "", "Dark", {}}, false, Kind::lightRings},
        {"a dark XEmbed panel's pixels", {Scheme::noPreference, false, "", "", {}, polybar}, false, Kind::lightRings},
        {"a light panel's pixels over a dark scheme", {Scheme::dark, true, "", "", {}, trayerLight}, true,
            Kind::darkRings},
        {"the user over the pixels", {Scheme::noPreference, false, "", "light", {}, polybar}, false, Kind::darkRings},
        {"Plasma's Breeze panel", {Scheme::noPreference, false, "KDE", "", {}, {}, breeze}, false, Kind::darkRings},
        {"LXQt's default panel", {Scheme::noPreference, false, "LXQt", "", {}, {}, lxqt}, false, Kind::darkRings},
        {"Plasma's Breeze Dark panel", {Scheme::dark, true, "KDE", "", {}, {}, breezeDark}, true, Kind::lightRings},
        {"Xfce's default panel under a light scheme", {Scheme::light, false, "XFCE", "", {}, {}, xfce}, false,
            Kind::lightRings},
        {"the pixels over the configuration", {Scheme::noPreference, false, "KDE", "", {}, polybar, breeze}, false,
            Kind::lightRings},
        {"the preferences' light rings", {Scheme::light, false, "XFCE", "", {}, {}, {}, "light"}, false,
            Kind::lightRings},
        {"the variable over the preferences", {Scheme::light, false, "", "light", {}, {}, {}, "light"}, false,
            Kind::darkRings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopAppearance::popoverIsDark(c.inputs), c.popoverDark);
        const auto tone = DesktopAppearance::trayTone(c.inputs);
        EXPECT_EQ(tone.kind, c.icon);
        EXPECT_FALSE(tone.reason.isEmpty());
        const std::optional<QColor> panel = c.inputs.panelColor ? c.inputs.panelColor : c.inputs.configuredPanelColor;
        if (panel && c.inputs.trayThemeOverride.isEmpty()) {
            EXPECT_GE(DesktopAppearance::contrast(tone.color(), *panel), 3.0);
        }
        if (c.inputs.configuredPanelColor == xfce) {
            EXPECT_GE(DesktopAppearance::contrast(tone.color(), *xfce), 7.0) << "a panel known to be dark";
        }
    }

    // What Plasma's and LXQt's configurations say of their panels.
    EXPECT_EQ(DesktopAppearance::plasmaPanel(""), breeze) << "Breeze where kdeglobals names no colours";
    EXPECT_EQ(DesktopAppearance::plasmaPanel("[General]\nBackgroundNormal=1,2,3\n[Colors:Window]\n"
                                             "BackgroundAlternate=9,9,9\nBackgroundNormal = 42,46,50\n"),
        breezeDark);
    EXPECT_LT(DesktopAppearance::plasmaPanel("", "[Theme]\nname=breeze-dark\n").lightness(), 128)
        << "Breeze Twilight: a dark Plasma style over light colours";
    EXPECT_EQ(DesktopAppearance::plasmaPanel("[Colors:Window]\nBackgroundNormal=300,0,0\n"), breeze)
        << "a colour out of range is no colour";
    EXPECT_EQ(DesktopAppearance::waybarPanel("window#waybar.hidden { background: #fff; }\n"
                                             "window#waybar {\n  color: #fff;\n"
                                             "  background-color: rgba(43, 48, 59, 0.5);\n}"),
        QColor(43, 48, 59))
        << "waybar's own style, its transparency aside";
    EXPECT_EQ(DesktopAppearance::waybarPanel("window#waybar { background: #eeeeee; }"), QColor(0xee, 0xee, 0xee));
    EXPECT_EQ(DesktopAppearance::waybarPanel("#clock { background: #000; }"), std::nullopt);
    // A user's sheet that imports the packaged one: its bar is the packaged
    // one's unless the user's own rule comes after; imports are followed
    // from the sheet's folder, a few levels deep, a loop cut short.
    const std::map<QString, QString> files = {
        {QStringLiteral("/etc/xdg/waybar/style.css"),
            QStringLiteral("window#waybar { background-color: rgba(43, 48, 59, 0.5); }")},
        {QStringLiteral("/home/me/.config/waybar/colours.css"), QStringLiteral("@import \"style.css\";")},
        {QStringLiteral("/home/me/.config/waybar/style.css"), QStringLiteral("@import url(\"colours.css\");")},
    };
    const auto read = [&files](const QString& path) -> std::optional<QString> {
        auto found = files.find(path);
        return found == files.end() ? std::nullopt : std::optional<QString>(found->second);
    };
    const QString folder = QStringLiteral("/home/me/.config/waybar");
    EXPECT_EQ(
        DesktopAppearance::waybarPanel(DesktopAppearance::withImports(
            QStringLiteral("@import url(\"/etc/xdg/waybar/style.css\");\n#clock { color: #fff; }"), folder, read)),
        QColor(43, 48, 59));
    EXPECT_EQ(DesktopAppearance::waybarPanel(
                  DesktopAppearance::withImports(QStringLiteral("@import url('file:///etc/xdg/waybar/style.css');\n"
                                                                "window#waybar { background: #2980b9; }"),
                      folder, read)),
        QColor(0x29, 0x80, 0xb9));
    EXPECT_EQ(DesktopAppearance::withImports(QStringLiteral("@import \"style.css\";"), folder, read)
                  .count(QStringLiteral("@import")),
        0)
        << "a sheet that imports itself (through another) ends";
    EXPECT_EQ(DesktopAppearance::lxqtPanel("", ""), lxqt) << "the packaged default theme";
    EXPECT_EQ(
        DesktopAppearance::lxqtPanel("[General]\n[panel1]\nbackground-color=#202020\n", ""), QColor(0x20, 0x20, 0x20));
    EXPECT_LT(
        DesktopAppearance::lxqtPanel("[panel1]\nposition=Bottom\n", "[General]\ntheme=Clearlooks-Dark\n").lightness(),
        128)
        << "a dark theme by its name";
    // What Xfce's channels say of its panel: dark mode, else the GTK theme;
    // a solid colour as either panel version keeps it; nothing of an image.
    const auto panelWith = [&xfceDefault](const QString& from, const QString& to) {
        QString xml = xfceDefault;
        return xml.replace(from, to);
    };
    const QString lightMode = panelWith(QStringLiteral(R"("dark-mode" type="bool" value="true")"),
        QStringLiteral(R"("dark-mode" type="bool" value="false")"));
    const QString theme = QStringLiteral(R"(<channel name="xsettings" version="1.0"><property name="Net" type="empty">
        <property name="ThemeName" type="string" value="%1"/></property></channel>)");
    EXPECT_LT(xfce->lightness(), 80) << "dark mode, the packaged default";
    EXPECT_GT(DesktopAppearance::xfcePanel(lightMode, theme.arg(QStringLiteral("Greybird")))->lightness(), 200);
    EXPECT_LT(DesktopAppearance::xfcePanel(lightMode, theme.arg(QStringLiteral("Adwaita-dark")))->lightness(), 80);
    EXPECT_GT(DesktopAppearance::xfcePanel(lightMode, {})->lightness(), 200) << "GTK's own theme, light";
    const QString solid = QStringLiteral(R"(<property name="size" type="uint" value="26"/>
      <property name="background-style" type="uint" value="1"/>
      <property name="background-rgba" type="array"><value type="double" value="0.9"/>
        <value type="double" value="0.9"/><value type="double" value="0.85"/><value type="double" value="1"/></property>)");
    EXPECT_EQ(DesktopAppearance::xfcePanel(
                  panelWith(QStringLiteral(R"(<property name="size" type="uint" value="26"/>)"), solid), {}),
        QColor::fromRgbF(0.9f, 0.9f, 0.85f))
        << "a light solid colour over dark mode";
    const QString legacy = QStringLiteral(R"(<property name="background-style" type="uint" value="1"/>
      <property name="background-color" type="array"><value type="uint" value="8224"/><value type="uint" value="8224"/>
        <value type="uint" value="8224"/><value type="uint" value="65535"/></property>)");
    EXPECT_EQ(DesktopAppearance::xfcePanel(
                  panelWith(QStringLiteral(R"(<property name="size" type="uint" value="26"/>)"), legacy),
                  theme.arg(QStringLiteral("Greybird"))),
        QColor(0x20, 0x20, 0x20));
    EXPECT_EQ(DesktopAppearance::xfcePanel(
                  panelWith(QStringLiteral(R"(<property name="size" type="uint" value="26"/>)"),
                      QStringLiteral(R"(<property name="background-style" type="uint" value="2"/>)")),
                  {}),
        std::nullopt)
        << "an image";
    EXPECT_EQ(DesktopAppearance::xfcePanel(theme.arg(QStringLiteral("Greybird")), {}), std::nullopt)
        << "not the panel's";
    EXPECT_EQ(DesktopAppearance::xfcePanel(QStringLiteral("<channel name=\"xfce4-panel\""), {}), std::nullopt)
        << "a file cut short";
    EXPECT_NEAR(DesktopAppearance::contrast(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(1u), Scheme::dark);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(2u), Scheme::light);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(0u), Scheme::noPreference);
    EXPECT_EQ(DesktopAppearance::schemeFromPortal(QVariant()), Scheme::noPreference);
}

namespace meterly {
namespace {

// The update button's filled symbol: a square with the arrow as a hole, so
// the arrow shows the popover's background in either appearance.
TEST(Symbols, TheFilledUpdateArrowShowsTheBackground)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const FuelPalette palette{dark};
        const QColor ink = dark ? QColor(235, 235, 240) : QColor(40, 40, 45);
        // 80 pixels for a grid of 20 points makes 4 pixels a point, so (10, 9) is read at (40, 36)
        // and (4, 4) at (16, 16).
        QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(palette.background());
        {
            // The inner block ends the painter before the pixels are read, so that drawing on the
            // image is finished by then.
            QPainter painter(&image);
            drawSymbol(painter, Symbol::arrowDownAppFilled, QRectF(0, 0, 80, 80), ink);
        }
        // On the 20-point grid: the arrow's shaft at (10, 9), the square's fill at (4, 4).
        EXPECT_EQ(QColor(image.pixel(40, 36)), palette.background());
        // Both points lie well inside their shapes, away from edges where smoothing would mix ink
        // and background.
        EXPECT_EQ(QColor(image.pixel(16, 16)), ink);
    }
}

} // namespace
} // namespace meterly

namespace {

// Every label and button that shows text, laid out as the window will be:
// the ones whose geometry does not hold their text, or that fall outside the
// window.
QStringList cutTexts(QWidget* view)
{
    QStringList cut;
    const auto check = [&](QWidget* widget, const QString& text, bool fits) {
        // Mapped into the view's coordinates, because a label's own geometry is relative to its
        // parent, which may be nested several levels deep.
        const QRect at(widget->mapTo(view, QPoint(0, 0)), widget->size());
        if (!fits)
            cut << QStringLiteral("cut: ") + text;
        else if (!view->rect().contains(at))
            cut << QStringLiteral("outside the window: ") + text;
    };
    for (QLabel* label : view->findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show with the view, so parts the current state
        // hides are skipped even though they may still hold an old text.
        if (!label->isVisibleTo(view) || label->text().isEmpty())
            continue;
        // A wrapping label needs the height of all its lines at its present width, and a width
        // that holds its longest unbreakable piece. If three lines need 48 pixels, a height of 32
        // cuts the last. A label on one line needs only the full width of its text.
        const bool fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                && label->width() >= label->minimumSizeHint().width()
                                            : label->width() >= label->sizeHint().width();
        check(label, label->text(), fits);
    }
    for (QPushButton* button : view->findChildren<QPushButton*>()) {
        // A button does not wrap, so its width alone decides.
        if (button->isVisibleTo(view))
            check(button, button->text(), button->width() >= button->sizeHint().width());
    }
    return cut;
}

// What a reader would spell out of the popover's accessible names and
// descriptions: a " · ", a date written with dashes, a colon that is not a
// time's, a "%" for "percent".
QStringList spokenSymbols(QWidget* view)
{
    static const QRegularExpression symbols(QStringLiteral("\u00B7|\\d{4}-\\d\\d-\\d\\d|:(?!\\d\\d)|%"));
    QStringList found;
    const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (!node || node->state().invisible)
            return;
        for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description}) {
            const QString text = node->text(kind);
            // A link's address is read as the address it is.
            if (text.contains(symbols) && !text.startsWith(QLatin1String("https://")))
                found << text;
        }
        for (int i = 0; i < node->childCount(); ++i)
            walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(view));
    return found;
}

} // namespace

// No text is ever cut, in any state of either appearance; each state is also
// written as a PNG (build folder, popover-gallery/) to be looked at.
TEST_F(Popover, NoTextIsEverCut)
{
    // The folder names the text size when the run sets one (1.5x the desktop's, for instance).
    const QString gallery
        = QDir::current().filePath(qEnvironmentVariable("METERLY_GALLERY", QStringLiteral("popover-gallery")));
    QDir().mkpath(gallery);
    struct State {
        const char* name;
        std::function<void(Popover&)> arrange;
    };
    const auto reset = [](Popover& t) {
        std::filesystem::remove_all(t.home / ".claude");
        std::filesystem::remove_all(t.home / ".local");
        std::filesystem::remove_all(t.home / ".gemini");
        std::filesystem::remove_all(t.root / "usr");
        std::filesystem::remove_all(t.root / "Applications");
        t.chatGPT = UsageState::authRequired();
        t.copilot = UsageState::unavailable("Not signed in \u00B7 run copilot login");
        t.gemini = UsageState::unavailable(GeminiClient::kNotSignedIn);
        t.store->store().clearClaudeSetupMessage();
    };
    const auto threeGauges = [](Popover& t) {
        t.place("usr/local/bin/codex");
        t.chatGPT = liveChatGPT();
        t.settings("{}");
        t.claudeQuota(30);
        t.place("usr/local/bin/copilot");
        t.copilot = liveCopilot();
    };
    const State states[] = {
        {"no-provider", [](Popover&) {}},
        {"free-plan",
            [](Popover& t) {
                t.place("usr/local/bin/codex");
                t.chatGPT = UsageState::freePlan();
            }},
        {"signed-out", [](Popover& t) { t.place("usr/local/bin/codex"); }},
        {"one-gauge",
            [](Popover& t) {
                t.place("usr/local/bin/codex");
                t.chatGPT = liveChatGPT();
            }},
        {"two-gauges",
            [](Popover& t) {
                t.place("usr/local/bin/codex");
                t.chatGPT = liveChatGPT();
                t.settings("{}");
                t.claudeQuota(30);
            }},
        {"three-gauges", threeGauges},
        // Gemini's two tiers beside the others, Flash low.
        {"four-gauges",
            [threeGauges](Popover& t) {
                threeGauges(t);
                t.placeGemini();
                t.gemini = liveGemini();
            }},
        {"gemini-encrypted-beside-chatgpt",
            [](Popover& t) {
                t.place("usr/local/bin/codex");
                t.chatGPT = liveChatGPT();
                t.placeGemini();
                t.gemini = UsageState::unavailable(GeminiClient::kEncrypted);
            }},
        {"copilot-unlimited",
            [](Popover& t) {
                t.place("usr/local/bin/copilot");
                t.copilot = UsageState::unavailable("Unlimited premium requests");
            }},
        {"card-claude-code-missing",
            [](Popover& t) { std::filesystem::create_directories(t.root / "Applications/Claude.app"); }},
        {"card-not-connected", [](Popover& t) { t.settings("{}"); }},
        {"card-other-status-line",
            [](Popover& t) { t.settings(R"({"statusLine": {"type": "command", "command": "my-line"}})"); }},
        {"card-unreadable", [](Popover& t) { t.settings("{"); }},
        {"card-connected-with-message",
            [](Popover& t) {
                t.place("usr/local/bin/claude");
                t.settings("{}");
                t.store->store().connectClaude();
            }},
        {"card-connect-refused",
            [](Popover& t) {
                t.settings("{");
                t.store->store().connectClaude();
            }},
        // The longest message: connected beside the user's own status line, with the backup's path.
        {"card-connected-beside-own-line",
            [](Popover& t) {
                t.place("usr/local/bin/claude");
                t.settings(R"({"statusLine": {"type": "command", "command": "my-line"}})");
                t.store->store().connectClaude();
            }},
        {"card-disconnected-with-message",
            [](Popover& t) {
                t.place("usr/local/bin/claude");
                t.settings("{}");
                t.store->store().connectClaude();
                t.store->store().disconnectClaude();
            }},
    };
    // A run with the desktop asking for high contrast draws its own gallery.
    struct Contrast {
        explicit Contrast(bool on) { FuelPalette::setDesktopHighContrast(on); }
        ~Contrast() { FuelPalette::setDesktopHighContrast(false); }
    } contrast(qEnvironmentVariable("METERLY_HIGH_CONTRAST") == QLatin1String("1"));
    view->show();
    for (bool dark : {false, true}) {
        view->setDark(dark);
        for (const State& state : states) {
            const std::string name = std::string(state.name) + (dark ? "-dark" : "-light");
            SCOPED_TRACE(name);
            reset(*this);
            state.arrange(*this);
            refresh();
            view->reevaluate();
            QCoreApplication::processEvents();
            const QStringList cut = cutTexts(view.get());
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
            const QStringList spelt = spokenSymbols(view.get());
            EXPECT_TRUE(spelt.isEmpty()) << spelt.join(QLatin1Char('\n')).toStdString();
            view->grab().save(QDir(gallery).filePath(QString::fromStdString(name) + QStringLiteral(".png")));
        }
        // Checking usage, with the card's button disabled meanwhile.
        reset(*this);
        place("usr/local/bin/codex");
        settings("{}");
        holdChatGPT = true;
        store->store().refresh(true);
        view->reevaluate();
        QCoreApplication::processEvents();
        EXPECT_TRUE(cutTexts(view.get()).isEmpty()) << cutTexts(view.get()).join(QLatin1Char('\n')).toStdString();
        view->grab().save(QDir(gallery).filePath(QStringLiteral("checking-") + (dark ? "dark" : "light") + ".png"));
        holdChatGPT = false;
        settle();
    }
    view->hide();

    // A screen too small for it (480 x 300): two gauges stack, the content
    // scrolls, and the footer stays inside, below the scrolling part.
    reset(*this);
    place("usr/local/bin/codex");
    chatGPT = liveChatGPT();
    settings("{}");
    claudeQuota(30);
    refresh();
    for (const auto& [name, available] : {std::pair{"small-screen-two-gauges", QSize(480, 300)},
             std::pair{"narrow-screen-two-gauges", QSize(300, 700)}}) {
        PopoverView small(*store, *updater, *marks, [] { return kNow; });
        small.setAvailableSize(available);
        small.show();
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(name) + (dark ? "-dark" : "-light"));
            small.setDark(dark);
            small.reevaluate();
            QCoreApplication::processEvents();
            EXPECT_LE(small.width(), available.width());
            EXPECT_LE(small.height(), available.height());
            const auto gauges = gaugesOf(small);
            ASSERT_EQ(gauges.size(), 2u);
            EXPECT_GT(gauges[1]->mapTo(&small, QPoint()).y(), gauges[0]->mapTo(&small, QPoint()).y()) << "one column";
            EXPECT_EQ(part(small, "footer")->parentWidget(), &small) << "not in the scrolling part";
            EXPECT_TRUE(small.rect().contains(QRect(part<SymbolButton>(small, "quitButton")->mapTo(&small, QPoint()),
                part<SymbolButton>(small, "quitButton")->size())));
            EXPECT_EQ(part<QScrollArea>(small, "scrollArea")->geometry().bottom() + 1,
                part(small, "footer")->geometry().top());
            QWidget* content = part<QScrollArea>(small, "scrollArea")->widget();
            const QStringList cut = cutTexts(content);
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
            small.grab().save(
                QDir(gallery).filePath(QLatin1String(name) + (dark ? "-dark" : "-light") + QStringLiteral(".png")));
        }
    }

    // The update line and the found update, each with a view of its own.
    const std::pair<const char*, const char*> updates[] = {
        {"update-error", R"({"MeterlyUpdateFeedURL": "http://updates.example.com/feed.json"})"},
        {"update-available", R"({"MeterlyUpdateFeedURL": "https://updates.example.com/feed.json",
            "MeterlyUpdatePublicKey": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})"},
    };
    for (const auto& [name, dictionary] : updates) {
        test::writeText(resources / "Info.json", dictionary);
        AppUpdater own(QString::fromStdString((resources / "Info.json").string()), QStringLiteral("1.0.0"));
        own.fetch = answerVersion2;
        own.start();
        if (own.canCheckForUpdates())
            own.runScheduledCheck();
        PopoverView withUpdates(*store, own, *marks, [] { return kNow; });
        withUpdates.show();
        for (bool dark : {false, true}) {
            SCOPED_TRACE(std::string(name) + (dark ? "-dark" : "-light"));
            withUpdates.setDark(dark);
            withUpdates.reevaluate();
            QCoreApplication::processEvents();
            const QStringList cut = cutTexts(&withUpdates);
            EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
            withUpdates.grab().save(
                QDir(gallery).filePath(QLatin1String(name) + (dark ? "-dark" : "-light") + QStringLiteral(".png")));
        }
        settle();
    }
}

// Whether the desktop wants less motion: METERLY_REDUCE_MOTION=1 forces it,
// and KDE's AnimationDurationFactor 0 says so where no portal does.
// High contrast, from whichever source says so first.
TEST(DesktopAppearance, HighContrast)
{
    using Inputs = DesktopAppearance::Inputs;
    const struct {
        const char* what;
        std::function<void(Inputs&)> set;
        bool high;
    } cases[] = {
        {"nothing said", [](Inputs&) {}, false},
        {"the portal's contrast 1", [](Inputs& i) { i.portalContrast = 1u; }, true},
        {"the portal's contrast 0", [](Inputs& i) { i.portalContrast = 0u; }, false},
        {"GNOME's switch", [](Inputs& i) { i.gnomeHighContrast = true; }, true},
        {"GNOME's switch off", [](Inputs& i) { i.gnomeHighContrast = false; }, false},
        {"a high-contrast GTK theme", [](Inputs& i) { i.gnomeTheme = QStringLiteral("HighContrast"); }, true},
        {"its inverse", [](Inputs& i) { i.gnomeTheme = QStringLiteral("Adwaita-HighContrastInverse"); }, true},
        {"Xfce's theme", [](Inputs& i) { i.xfceTheme = QStringLiteral("Adwaita-highcontrast"); }, true},
        {"an ordinary theme", [](Inputs& i) { i.gnomeTheme = QStringLiteral("Adwaita-dark"); }, false},
        {"forced on", [](Inputs& i) { i.highContrastOverride = QStringLiteral("1"); }, true},
        {"forced off over the portal",
            [](Inputs& i) {
                i.portalContrast = 1u;
                i.highContrastOverride = QStringLiteral("0");
            },
            false},
    };
    for (const auto& c : cases) {
        Inputs inputs;
        c.set(inputs);
        EXPECT_EQ(DesktopAppearance::wantsHighContrast(inputs), c.high) << c.what;
    }
}

// The desktop's text size, as each desktop writes its font, and what the
// popover makes of it.
TEST(DesktopAppearance, TextScale)
{
    const std::pair<const char*, std::optional<double>> fonts[] = {{"Cantarell 11", 11}, {"Sans Bold 20", 20},
        {"Noto Sans,10,-1,5,50,0,0,0,0,0", 10}, {"Noto Sans,13.5,-1,5,400,0,0,0,0,0,0,0,0,0,0,1", 13.5},
        {"Cantarell", std::nullopt}, {"", std::nullopt}, {"Sans -3", std::nullopt}, {"Sans nan", std::nullopt}};
    for (const auto& [font, points] : fonts)
        EXPECT_EQ(DesktopAppearance::fontPoints(QString::fromUtf8(font)), points) << font;

    using Inputs = DesktopAppearance::Inputs;
    const struct {
        const char* what;
        std::function<void(Inputs&)> set;
        double scale;
    } cases[] = {
        {"nothing said", [](Inputs&) {}, 1},
        {"GNOME's usual font", [](Inputs& i) { i.gnomeFont = QStringLiteral("Cantarell 11"); }, 1},
        {"GNOME at 16.5 points", [](Inputs& i) { i.gnomeFont = QStringLiteral("Cantarell 16.5"); }, 1.5},
        {"a smaller font: never below the design", [](Inputs& i) { i.gnomeFont = QStringLiteral("Cantarell 9"); }, 1},
        {"Large Text on X11 reaches Qt as Xft.dpi already",
            [](Inputs& i) {
                i.gnomeFont = QStringLiteral("Cantarell 11");
                i.textScalingFactor = 1.25;
            },
            1},
        {"Large Text on Wayland",
            [](Inputs& i) {
                i.gnomeFont = QStringLiteral("Cantarell 11");
                i.textScalingFactor = 1.25;
                i.wayland = true;
            },
            1.25},
        {"Plasma's font",
            [](Inputs& i) {
                i.currentDesktop = QStringLiteral("KDE");
                i.kdeFont = QStringLiteral("Noto Sans,15,-1,5,50,0,0,0,0,0");
                i.gnomeFont = QStringLiteral("Cantarell 30");
            },
            1.5},
        {"Xfce's font",
            [](Inputs& i) {
                i.currentDesktop = QStringLiteral("XFCE");
                i.xfceFont = QStringLiteral("Sans 12");
            },
            1.2},
        {"at most twice", [](Inputs& i) { i.gnomeFont = QStringLiteral("Cantarell 40"); }, 2},
        {"forced", [](Inputs& i) { i.textScaleOverride = QStringLiteral("1.5"); }, 1.5},
        {"forced, not a number",
            [](Inputs& i) {
                i.textScaleOverride = QStringLiteral("big");
                i.gnomeFont = QStringLiteral("Cantarell 22");
            },
            2},
    };
    for (const auto& c : cases) {
        Inputs inputs;
        c.set(inputs);
        EXPECT_DOUBLE_EQ(DesktopAppearance::textScale(inputs), c.scale) << c.what;
    }
}

// Whether the desktop wants less motion: METERLY_REDUCE_MOTION=1 forces it,
// and KDE's AnimationDurationFactor 0 says so where no portal does.
TEST(DesktopAppearance, ReducedMotion)
{
    // Three answers: animations off, animations on, or nothing said, which leaves the decision to
    // other sources.
    struct Case {
        const char* text;
        std::optional<bool> animations;
    };
    // A factor of 0 turns animations off and 0.5 only shortens them, so they count as on. The key
    // must match in full, so the one with an X at its end is ignored, and it must stand under
    // [KDE].
    const Case cases[] = {
        {"[KDE]\nAnimationDurationFactor=0\n", false},
        {"[General]\nfoo=1\n[KDE]\nAnimationDurationFactor = 0.5\n", true},
        {"[KDE]\nAnimationDurationFactorX=0\n", std::nullopt},
        {"[Other]\nAnimationDurationFactor=0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DesktopAppearance::animationsFromKdeGlobals(QString::fromUtf8(c.text)), c.animations) << c.text;

    test::TempDir config;
    test::writeText(config / "kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    // Set before the object is made, so that it finds the test's kdeglobals and not the user's.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.path().string()));
    {
        // Read once the bus has said that no portal is there.
        DesktopAppearance appearance;
        // The portal's answer arrives through the event loop, so this keeps it turning until the
        // setting is read, for at most 5 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return appearance.reduceMotion(); }, 5000))
            << "KDE's setting, without a portal";
    }
    // With KDE's setting gone, a true below can no longer come from it.
    std::filesystem::remove(config / "kdeglobals");
    qputenv("METERLY_REDUCE_MOTION", "1");
    // Asked of a new object without turning the event loop: the forced value must hold from the
    // start and not wait for the bus.
    EXPECT_TRUE(DesktopAppearance().reduceMotion()) << "forced";
    // The environment belongs to the whole process, so the variable must not outlive this test.
    qunsetenv("METERLY_REDUCE_MOTION");
    qputenv("XDG_CONFIG_HOME", before);
}
