// The history charts drawn offscreen from a synthetic record, checked by pixel
// where the lines must be, and written into the build folder to be looked at
// (history-charts/).
#include "ui/popover/HistoryChart.h"

#include "PopoverFixture.h"
#include "ui/gauge/FuelPalette.h"
#include "ui/gauge/GaugeView.h"
#include "ui/popover/GaugeSection.h"
#include "ui/update/AppUpdater.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace meterly;
using meterly::test::gaugesOf;
using meterly::test::part;
using meterly::test::Popover;
using meterly::test::providerLinesOf;

namespace {

const Instant kNow = instantFromUnixSeconds(1'797'400'000);
const Instant kReset = kNow + Seconds(3 * 3600); // two hours into the five-hour window

UsageSnapshot reading(Instant at, std::optional<double> fiveHourUsed, std::optional<double> weeklyUsed,
    Instant weeklyReset = kNow + Seconds(4 * 86400), Instant fiveHourReset = kReset)
{
    UsageSnapshot snapshot;
    snapshot.observedAt = at;
    snapshot.source = "ChatGPT";
    if (fiveHourUsed)
        snapshot.set(WindowKind::fiveHour, FuelWindow{100 - *fiveHourUsed, fiveHourReset});
    if (weeklyUsed)
        snapshot.set(WindowKind::weekly, FuelWindow{100 - *weeklyUsed, weeklyReset});
    return snapshot;
}

// Sums the differences of the three channels, from 0 for equal colours to 765 for black against
// white. Alpha is ignored.
int distance(QRgb a, const QColor& b)
{
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

// Whether a pixel within a point of `at` has `colour`.
bool inkNear(const QImage& image, QPointF at, const QColor& color)
{
    // Searches the three by three pixels around the point, since rounding and smoothing can move a
    // thin line by a pixel. The point must lie at least one pixel inside the image, as reading
    // outside it is undefined.
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (distance(image.pixel(static_cast<int>(at.x()) + dx, static_cast<int>(at.y()) + dy), color) < 60)
                return true;
    return false;
}

// The past and the present are kept apart: `fill` writes to an empty history, while `now` is
// passed to the chart directly and need not have been recorded.
struct Record {
    const char* name;
    // What is recorded, and the reading shown now.
    std::function<void(UsageHistory&)> fill;
    UsageSnapshot now;
};

} // namespace

TEST(HistoryCharts, LinesWhereTheRecordPutsThem)
{
    const QString gallery = QDir::current().filePath(QStringLiteral("history-charts"));
    QDir().mkpath(gallery);
    const Seconds minute(60);
    const Record records[] = {
        {"steady",
            [&](UsageHistory& h) {
                // A point every six minutes for the two hours so far; the week steady too.
                for (int i = 0; i <= 20; ++i) {
                    const Instant at = kNow - Seconds(7200) + minute * (6.0 * i);
                    h.record(Provider::chatGPT, reading(at, i, 40 + i / 4.0), at);
                }
            },
            reading(kNow, 20, 45)},
        {"burst",
            [&](UsageHistory& h) {
                for (int i = 0; i <= 15; ++i) {
                    const Instant at = kNow - Seconds(7200) + minute * (6.0 * i);
                    h.record(Provider::chatGPT, reading(at, i / 3.0, 40), at);
                }
                for (int i = 1; i <= 6; ++i) {
                    const Instant at = kNow - Seconds(1800) + minute * (5.0 * i);
                    h.record(Provider::chatGPT, reading(at, 5 + 6 * i, 40), at);
                }
            },
            reading(kNow, 41, 40)},
        {"weekly-reset-mid-chart",
            [&](UsageHistory& h) {
                const Instant oldReset = kNow - Seconds(3 * 86400);
                for (int day = 6; day >= 4; --day) {
                    const Instant at = kNow - Seconds(day * 86400.0);
                    h.record(Provider::chatGPT, reading(at, std::nullopt, 60 + (6 - day) * 15, oldReset), at);
                }
                for (int day = 2; day >= 0; --day) {
                    const Instant at = kNow - Seconds(day * 86400.0 + 600);
                    h.record(Provider::chatGPT, reading(at, 10, 5 + (2 - day) * 10), at);
                }
            },
            reading(kNow, 10, 30)},
        {"no-history", [](UsageHistory&) {}, reading(kNow, 20, 45)},
    };
    for (const Record& record : records) {
        test::TempDir dir;
        UsageHistory history = UsageHistory::openForRecording(dir / "history.sqlite", kNow, {});
        record.fill(history);
        for (bool dark : {false, true}) {
            const std::string name = std::string(record.name) + (dark ? "-dark" : "-light");
            SCOPED_TRACE(name);
            const FuelPalette palette{dark};
            HistoryChart chart(Provider::chatGPT);
            chart.setDark(dark);
            HistoryDigest digest = historyDigest(history, Provider::chatGPT, record.now, kNow);
            digest.recentPace.reset(); // the window's average pace
            chart.display(digest, record.now, kNow, TimeZone::utc());
            QImage image(chart.size() * 2, QImage::Format_ARGB32);
            image.setDevicePixelRatio(2);
            image.fill(palette.background());
            chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            image.save(QDir(gallery).filePath(QString::fromStdString(name) + QStringLiteral(".png")));
            QImage pixels = image.scaled(chart.size()); // one pixel a point
            const HistoryChart::Panel& five = chart.fiveHour();
            const HistoryChart::Panel& week = chart.week();
            const auto at = [&](const HistoryChart::Panel& panel, QRectF plot, Instant when, double remaining) {
                return HistoryChart::position(panel, plot, when, remaining);
            };
            if (std::string(record.name) == "no-history") {
                EXPECT_TRUE(five.empty() && week.empty());
                EXPECT_NE(chart.accessibleDescription().indexOf(QStringLiteral("no history yet")), -1);
                int text = 0;
                const QRect plot = chart.fiveHourPlot().toRect();
                for (int x = plot.left(); x < plot.right(); ++x)
                    text += distance(pixels.pixel(x, plot.center().y()), palette.secondaryText()) < 120;
                EXPECT_GT(text, 3) << "a line of text in the plot";
                // A provider that reports no weekly window: its week says so.
                HistoryChart fiveHourOnly(Provider::claude);
                fiveHourOnly.display(HistoryDigest{}, reading(kNow, 20, std::nullopt), kNow, TimeZone::utc());
                EXPECT_TRUE(fiveHourOnly.week().noWindow);
                EXPECT_NE(
                    fiveHourOnly.accessibleDescription().indexOf(QStringLiteral("Last 7 days, no such window.")), -1)
                    << fiveHourOnly.accessibleDescription().toStdString();
                // A record that could not be read says so, not "no history".
                HistoryChart unreadable(Provider::chatGPT);
                unreadable.display(HistoryDigest{{}, std::nullopt, false}, record.now, kNow, TimeZone::utc());
                EXPECT_EQ(unreadable.fiveHour().emptyText(), QStringLiteral("History unreadable"));
                EXPECT_EQ(unreadable.accessibleDescription(),
                    QStringLiteral("Five hour window, history unreadable. Last 7 days, history unreadable."));
                continue;
            }
            ASSERT_FALSE(five.empty());
            // The line through the record, its end now, and the projection to the reset or to empty.
            const Instant hourAgo = kNow - Seconds(3600);
            const auto& run = five.runs.front();
            double remainingThen = run.front().second;
            for (const auto& [when, remaining] : run)
                if (when <= hourAgo)
                    remainingThen = remaining;
            EXPECT_TRUE(inkNear(
                pixels, at(five, chart.fiveHourPlot(), run.back().first, run.back().second), palette.fiveHourColor()))
                << "the dot now";
            EXPECT_TRUE(inkNear(
                pixels, at(five, chart.fiveHourPlot(), run.front().first, run.front().second), palette.fiveHourColor()))
                << "the line's start";
            EXPECT_FALSE(
                inkNear(pixels, at(five, chart.fiveHourPlot(), hourAgo, remainingThen - 50), palette.fiveHourColor()))
                << "nothing far under the line but the faint fill";
            ASSERT_TRUE(five.projection.has_value());
            const QPointF from = at(five, chart.fiveHourPlot(), run.back().first, run.back().second);
            const QPointF to = at(five, chart.fiveHourPlot(), five.projection->first, five.projection->second);
            int dashed = 0;
            for (double f = 0.2; f <= 0.8; f += 0.05)
                dashed += inkNear(pixels, from + (to - from) * f, palette.fiveHourColor());
            EXPECT_GE(dashed, 4) << "the dashed projection";
            EXPECT_LT(dashed, 13) << "dashed, not solid";
            const QPointF start = at(five, chart.fiveHourPlot(), run.front().first, run.front().second);
            EXPECT_FALSE(chart.valueAt((start + from) / 2).isEmpty()) << "a hover says the value";

            ASSERT_FALSE(week.empty());
            if (std::string(record.name) == "weekly-reset-mid-chart") {
                ASSERT_EQ(week.runs.size(), 2u) << "the line breaks at the reset";
                const QPointF before
                    = at(week, chart.weekPlot(), week.runs[0].back().first, week.runs[0].back().second);
                const QPointF after
                    = at(week, chart.weekPlot(), week.runs[1].front().first, week.runs[1].front().second);
                EXPECT_FALSE(inkNear(pixels, (before + after) / 2, palette.weeklyColor()))
                    << "no line climbing back up " << before.x() << "," << before.y() << " " << after.x() << ","
                    << after.y();
            }
            const auto& last = week.runs.back().back();
            EXPECT_TRUE(inkNear(pixels, at(week, chart.weekPlot(), last.first, last.second), palette.weeklyColor()));
        }
    }
}

// With a record, each gauge has its charts; without, none, and the popover is as before.
// The arrow keys step through the readings of both charts, each heard as the
// chart's description and marked in the focus colour; leaving the chart
// gives its summary back.
TEST(HistoryCharts, TheArrowKeysReachEachReading)
{
    HistoryChart::installAccessibility();
    test::TempDir dir;
    UsageHistory history = UsageHistory::openForRecording(dir / "history.sqlite", kNow, {});
    for (int i = 3; i >= 1; --i) {
        const Instant at = kNow - Seconds(i * 600.0);
        history.record(Provider::chatGPT, reading(at, 10.0 * i, 20.0 * i), at);
    }
    HistoryChart chart(Provider::chatGPT);
    chart.display(historyDigest(history, Provider::chatGPT, reading(kNow, 5, 10), kNow), reading(kNow, 5, 10), kNow,
        TimeZone::utc());
    const QString summary = chart.accessibleDescription();
    // Said with words, not the shown "%".
    EXPECT_NE(summary.indexOf(QStringLiteral("Five hour window, from 70 percent left to 95 percent left")), -1)
        << summary.toStdString();
    EXPECT_EQ(summary.indexOf(QLatin1Char('%')), -1) << summary.toStdString();
    auto press = [&chart](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&chart, &event);
        return chart.chosenReading().value_or(QString()).toStdString();
    };
    const std::string first = press(Qt::Key_Right);
    EXPECT_EQ(first.rfind("5 hours, today at ", 0), 0u) << first;
    EXPECT_NE(first.find(" percent left."), std::string::npos) << first;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&chart)->text(QAccessible::Description).toStdString(), first);
    EXPECT_EQ(press(Qt::Key_Left), first) << "the first stays the first";
    const std::string last = press(Qt::Key_End);
    EXPECT_EQ(last.rfind("7 days, ", 0), 0u) << last;
    EXPECT_EQ(press(Qt::Key_Right), last) << "the last stays the last";
    // The reading reached, marked: a picture each appearance, to be looked at.
    const QString gallery = QDir::current().filePath(QStringLiteral("popover-gallery"));
    QDir().mkpath(gallery);
    for (bool dark : {false, true}) {
        chart.setDark(dark);
        QImage image(chart.size() * 2, QImage::Format_ARGB32);
        image.setDevicePixelRatio(2);
        image.fill(FuelPalette{dark}.background());
        chart.render(&image);
        image.save(
            QDir(gallery).filePath(QStringLiteral("chart-reading-chosen-") + (dark ? "dark" : "light") + ".png"));
    }
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&chart, &out);
    EXPECT_FALSE(chart.chosenReading());
    EXPECT_EQ(chart.accessibleDescription(), summary);
}

TEST_F(Popover, ChartsUnderTheGaugesWithARecord)
{
    place("usr/local/bin/codex");
    chatGPT = liveChatGPT();
    settings("{}");
    claudeQuota(30);
    refresh();
    // Two hours of both five-hour windows and five days of both weeks.
    UsageHistory history = UsageHistory::openForRecording(home / "history.sqlite", kNow - Seconds(3600), {});
    for (int i = 0; i <= 120; ++i) {
        const Instant at = kNow - Seconds(5 * 86400) + Seconds(3600.0 * i);
        const double week = 10 + i / 4.0;
        history.record(Provider::chatGPT, reading(at, std::nullopt, week), at);
        history.record(Provider::claude, reading(at, std::nullopt, week / 2), at);
    }
    for (int i = 0; i <= 24; ++i) {
        const Instant at = kNow - Seconds(7200) + Seconds(300.0 * i);
        // The windows the store has: ChatGPT's resets in two hours, Claude's in one.
        history.record(Provider::chatGPT, reading(at, i * 1.4, std::nullopt, {}, kNow + Seconds(7200)), at);
        history.record(
            Provider::claude, reading(at, i < 16 ? i : 16 + (i - 16) * 2, std::nullopt, {}, kNow + Seconds(3600)), at);
    }
    view->show();
    QCoreApplication::processEvents();
    const int without = view->height();
    const HistoryDigests digests = digestsOf(history, kNow);
    view->setHistory(&digests);
    QCoreApplication::processEvents();
    ASSERT_NE(part<GaugeSection>(*view, "gauges")->chart(Provider::chatGPT), nullptr);
    ASSERT_NE(part<GaugeSection>(*view, "gauges")->chart(Provider::claude), nullptr);
    EXPECT_GE(view->height(), without + HistoryChart::kHeight) << "the popover grows to hold them";
    EXPECT_EQ(view->width(), 580) << "the width rules stay";
    toGallery(QStringLiteral("two-gauges-with-history"));
    view->setHistory(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(part<GaugeSection>(*view, "gauges")->chart(Provider::chatGPT), nullptr);
    EXPECT_EQ(view->height(), without);
}

// A provider only the tests have, through the same table row and reader as
// the built-in ones: its gauge and its month's chart from the record.
TEST_F(Popover, AProviderOfTheTestsOwnWithItsRecord)
{
    GaugeView::installAccessibility();
    const Instant reset = kNow + Seconds(10 * 86400);
    testGaugeHere = true;
    testGauge = UsageState::live(test::TestProvider::snapshot(kNow, 30, reset));
    refresh();
    const Provider provider = test::TestProvider::provider();
    ASSERT_EQ(store->store().liveSources(kNow), std::vector<Source>{Source(provider)});
    UsageHistory history = UsageHistory::openForRecording(home / "history.sqlite", kNow - Seconds(86400 * 20), {});
    for (int day = 20; day >= 0; --day) {
        const Instant at = kNow - Seconds(86400.0 * day);
        EXPECT_EQ(history.record(provider, test::TestProvider::snapshot(at, 30 + day * 3, reset), at), 1);
    }
    const HistoryDigests digests = digestsOf(history, kNow);
    view->setHistory(&digests);
    view->show();
    QCoreApplication::processEvents();
    const auto gauges = gaugesOf(*view);
    ASSERT_EQ(gauges.size(), 1u);
    EXPECT_EQ(gauges[0]->provider(), provider);
    EXPECT_EQ(
        QAccessible::queryAccessibleInterface(gauges[0])->text(QAccessible::Name), QStringLiteral("TestGauge fuel"));
    HistoryChart* chart = part<GaugeSection>(*view, "gauges")->chart(provider);
    ASSERT_NE(chart, nullptr);
    EXPECT_FALSE(chart->fiveHour().empty()) << "its month from the record";
    EXPECT_FALSE(chart->week().empty()) << "and the month's last seven days";
    toGallery(QStringLiteral("test-provider-with-history"), true);
}

namespace {

// Made the active window at once. Offscreen, nothing activates a window that
// is shown again (activateWindow() waits for a window manager): the tests set
// it as Qt did before 6.5 deprecated doing so, the warning kept quiet here.
void activate(QWidget* window)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    QApplication::setActiveWindow(window);
    QT_WARNING_POP
}

// The relative luminance used by WCAG, from 0 for black to 1 for white: each channel is made
// linear first, then weighted by how bright the eye finds it.
double luminance(QColor color)
{
    const auto channel = [](double value) {
        value /= 255;
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) + 0.0722 * channel(color.blue());
}

// The order of the colours does not matter. Equal colours give 1, and black against white gives
// 1.05 / 0.05 = 21.
double contrast(QColor a, QColor b)
{
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

} // namespace

// Tab walks every control in reading order, each showing a ring of at least
// 3:1 against the popover while it holds the keyboard's focus; the opening
// gives the first gauge the focus without a ring, and a click draws none.
// Each ring is written as a PNG (popover-gallery/focus-*) to be looked at.
TEST_F(Popover, FocusRingsForTheKeyboardOnly)
{
    // ChatGPT live with its chart, Claude Code not yet connected (the card's
    // button), and an update feed (the update button).
    GaugeView::installAccessibility();
    place("usr/local/bin/codex");
    chatGPT = liveChatGPT();
    settings("{}");
    test::writeText(resources / "Info.json",
        R"({"MeterlyUpdateFeedURL": "https://updates.example.com/feed.json",
            "MeterlyUpdatePublicKey": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})");
    AppUpdater configured(QString::fromStdString((resources / "Info.json").string()));
    configured.start();
    UsageHistory history = UsageHistory::openForRecording(home / "history.sqlite", kNow - Seconds(3600), {});
    history.record(Provider::chatGPT, reading(kNow - Seconds(600), 10.0, 20.0), kNow - Seconds(600));
    PopoverView popover(*store, configured, *marks, [] { return kNow; });
    refresh();
    const HistoryDigests digests = digestsOf(history, kNow);
    popover.setHistory(&digests);
    popover.reevaluate();
    popover.show();
    activate(&popover);
    QCoreApplication::processEvents();

    const auto order = popover.focusOrder();
    std::vector<QString> names;
    for (QWidget* control : order)
        names.push_back(QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name));
    const std::vector<QString> expected = {QStringLiteral("ChatGPT fuel"), QStringLiteral("ChatGPT usage history"),
        QStringLiteral("Connect Claude"), QStringLiteral("Refresh"), QStringLiteral("Preferences"),
        QStringLiteral("Check for app updates"), QStringLiteral("Quit Meterly")};
    EXPECT_EQ(names, expected);
    ASSERT_EQ(order.size(), expected.size());

    const QString gallery = QDir::current().filePath(qEnvironmentVariable("METERLY_GALLERY", "popover-gallery"));
    QDir().mkpath(gallery);
    // A point on the ring: the middle of the control's left edge, a pixel in.
    const auto ringPixel = [&popover](QWidget* control) {
        const QImage shot = popover.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QPoint at = control->mapTo(&popover, QPoint(1, control->height() / 2));
        return shot.pixelColor(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)));
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        popover.setDark(dark);
        const QColor background = FuelPalette{dark}.background();
        popover.focusFirst();
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), order.front()) << "the first gauge has the focus";
        EXPECT_LT(contrast(ringPixel(order.front()), background), 1.5) << "and no ring at the opening";
        for (std::size_t i = 0; i < order.size(); ++i) {
            QWidget* control = order[i];
            SCOPED_TRACE(names[i].toStdString());
            if (i == 0) // back and forth, to reach it by the keyboard
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCoreApplication::processEvents();
            ASSERT_EQ(QApplication::focusWidget(), control) << "Tab reaches it in reading order";
            const QColor ring = ringPixel(control);
            EXPECT_GE(contrast(ring, background), 3.0) << ring.name().toStdString();
            QString file = names[i].toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
            popover.grab().save(QDir(gallery).filePath(
                QStringLiteral("focus-%1-%2.png").arg(file, dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order.front()) << "and round again";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), order.back()) << "Shift+Tab goes back";
        // A click moves no focus onto a control and draws no ring.
        QWidget* refresh = order[3];
        QTest::mouseClick(refresh, Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_NE(QApplication::focusWidget(), refresh);
        EXPECT_LT(contrast(ringPixel(refresh), background), 1.5);
    }

    // Space and Return press a focused button.
    QSignalSpy quits(&popover, &PopoverView::quitRequested);
    order.back()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(order.back(), Qt::Key_Space);
    QTest::keyClick(order.back(), Qt::Key_Return);
    // Waited for by hand: Qt 6.8's QTRY_COMPARE narrows its own timeout.
    for (int i = 0; i < 200 && quits.count() < 2; ++i)
        QTest::qWait(10);
    EXPECT_EQ(quits.count(), 2);
}

// Opened before the first reading lands: the focus goes to the first gauge
// when it arrives, unless the keyboard has moved it meanwhile.
TEST_F(Popover, TheFirstGaugeTakesTheFocusWhenItArrives)
{
    chatGPT = liveChatGPT();
    for (bool keyboardFirst : {false, true}) {
        SCOPED_TRACE(keyboardFirst ? "the keyboard moved it first" : "untouched");
        std::filesystem::remove_all(root / "usr");
        view->hide();
        settle();
        view->show();
        activate(view.get());
        settle();
        ASSERT_TRUE(gaugesOf(*view).empty()) << "no provider yet";
        ASSERT_NE(QApplication::focusWidget(), nullptr) << "a control has the focus meanwhile";
        // Where no gauge is, the headline is the first stop: a reader hears why.
        EXPECT_EQ(
            QApplication::focusWidget(), static_cast<QWidget*>(view->findChild<QLabel*>(QStringLiteral("headline"))));
        if (keyboardFirst)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QWidget* before = QApplication::focusWidget();
        place("usr/local/bin/codex");
        refresh();
        view->reevaluate();
        ASSERT_FALSE(gaugesOf(*view).empty());
        EXPECT_EQ(QApplication::focusWidget(), keyboardFirst ? before : gaugesOf(*view).front());
    }
}
