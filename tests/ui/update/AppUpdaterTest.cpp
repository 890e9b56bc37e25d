// The update service with the feed reader replaced: what a scheduled check
// and a check the user asked for do with what the feed says.
#include "ui/update/AppUpdater.h"

#include "TempDir.h"
#include "ui/update/ReleaseInstaller.h"
#include "ui/update/UpdateDialog.h"

#include <gtest/gtest.h>

#include <QApplication>

using namespace meterly;

namespace {

// The two version strings are kept apart on purpose: the first is what gets compared with the
// running version, the second is what the user sees. With ("2.0.0", "2.0") the tests expect
// availableVersion() to be "2.0".
UpdateRelease release(const std::string& version, const std::string& display)
{
    UpdateRelease r;
    r.version = version;
    r.displayVersion = display;
    r.notes = "Better gauges.";
    r.url = "https://example.com/meterly-" + version + ".tar.gz";
    r.length = 10;
    r.signature = std::string(64, '\0');
    return r;
}

// Tests set answer, then start a check on an updater from make(), then look at fetches, events and
// the dialog. The counters belong to the fixture, so two updaters made in one test add to the same
// ones.
class Updater : public ::testing::Test {
protected:
    test::TempDir resources;
    // Read at the moment fetch runs, so a test can change it between checks. It must hold a value
    // before a check that reaches fetch, because it is dereferenced there without a test.
    std::optional<Result<UpdateRelease, QString>> answer;
    int fetches = 0;
    std::vector<std::string> events;

    // Each call overwrites the same Info.json, so the tests start one updater before they make the
    // next with other contents.
    std::unique_ptr<AppUpdater> make(const std::string& information)
    {
        test::writeText(resources / "Info.json", information);
        auto updater = std::make_unique<AppUpdater>(
            QString::fromStdString((resources / "Info.json").string()), QStringLiteral("1.0.0"));
        // done is called before fetch returns, so the answer has been delivered without an event
        // loop and the tests can assert right after the check.
        updater->fetch = [this](const QString& url, AppUpdater::FetchDone done) {
            ++fetches;
            EXPECT_EQ(url, "https://updates.example.com/feed.json");
            done(*answer);
        };
        // The raw pointer is captured because the unique_ptr itself moves to the caller; the
        // object stays where it is, and it owns this function, so the pointer lasts as long as it
        // is needed. The entry records whether a dialog was already visible, which is how a test
        // proves the order of the two.
        updater->dismissPopover = [this, u = updater.get()] {
            events.push_back(u->dialog() && u->dialog()->isVisible() ? "dismissed after a dialog" : "dismissed");
        };
        return updater;
    }
    static std::string valid()
    {
        return R"({"MeterlyUpdateFeedURL": "https://updates.example.com/feed.json",
                   "MeterlyUpdatePublicKey": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})";
    }
};

} // namespace

TEST_F(Updater, StartsOnceAndReportsAConfigurationError)
{
    // Plain http is enough to be refused. The key is absent too, yet the error expected is the one
    // about the URL.
    auto broken = make(R"({"MeterlyUpdateFeedURL": "http://updates.example.com/feed.json"})");
    broken->start();
    EXPECT_EQ(broken->configurationError(), QStringLiteral("The update feed must be a valid HTTPS URL."));
    EXPECT_FALSE(broken->canCheckForUpdates());
    broken->checkForUpdates();
    EXPECT_EQ(fetches, 0);
    EXPECT_TRUE(events.empty()) << "a check that cannot start does nothing";

    auto updater = make(valid());
    int changes = 0;
    // Connected before the first start so that its signal is counted; the second start must then
    // add nothing, leaving changes at 1.
    QObject::connect(updater.get(), &AppUpdater::changed, [&] { ++changes; });
    updater->start();
    updater->start();
    EXPECT_FALSE(updater->configurationError().has_value());
    EXPECT_TRUE(updater->canCheckForUpdates());
    EXPECT_EQ(changes, 1);
}

TEST_F(Updater, AScheduledCheckOnlyRemindsGently)
{
    auto updater = make(valid());
    updater->start();
    answer = release("2.0.0", "2.0");
    updater->runScheduledCheck();
    EXPECT_EQ(updater->availableVersion(), QStringLiteral("2.0"));
    EXPECT_EQ(updater->dialog(), nullptr);
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()
        || std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
            [](QWidget* w) { return w->isVisible(); }));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(updater->canCheckForUpdates());

    // An older or equal release, or a failure, leaves nothing to install.
    auto other = make(valid());
    other->start();
    // The running version is 1.0.0. "1.0" has fewer parts but must count as equal to it, "0.9.9"
    // is older, and the third answer is a failure.
    for (auto result : {Result<UpdateRelease, QString>(release("1.0", "1.0")),
             Result<UpdateRelease, QString>(release("0.9.9", "0.9.9")),
             Result<UpdateRelease, QString>(failed(QStringLiteral("The update feed is not a JSON object.")))}) {
        answer = result;
        other->runScheduledCheck();
        EXPECT_FALSE(other->availableVersion().has_value());
    }
}

TEST_F(Updater, TheUsersCheckClosesThePopoverFirstAndShowsTheAnswer)
{
    auto updater = make(valid());
    updater->start();
    answer = release("2.0.0", "2.0");
    // This leaves a version pending, so that the later assertion on availableVersion() shows that
    // Later cleared it.
    updater->runScheduledCheck();
    // An installation this user may change: the update installs itself.
    std::filesystem::create_directories(resources / "prefix/bin");
    std::filesystem::create_directories(resources / "prefix/lib/meterly");
    // No file is written at this path; the two directories just created are enough for the dialog
    // to offer the install.
    updater->executable = resources / "prefix/bin/meterly";
    updater->checkForUpdates();
    // Before the dialog shows, and again as the answer arrives (the popover
    // may have been opened meanwhile).
    ASSERT_EQ(events, (std::vector<std::string>{"dismissed", "dismissed after a dialog"}))
        << "the popover closes before any dialog shows";
    ASSERT_NE(updater->dialog(), nullptr);
    EXPECT_TRUE(updater->dialog()->isVisible());
    EXPECT_EQ(updater->dialog()->title()->text(), "Meterly 2.0 is available");
    EXPECT_EQ(updater->dialog()->detail()->text(), "You have 1.0.0.\n\nBetter gauges.");
    EXPECT_EQ(updater->dialog()->primaryButton()->text(), "Install and Relaunch");
    EXPECT_EQ(updater->dialog()->secondaryButton()->text(), "Later");
    updater->dialog()->secondaryButton()->click();
    EXPECT_FALSE(updater->availableVersion().has_value()) << "the user has attended to it";

    // One it may not (nothing to write under lib/meterly): the download, and the package manager.
    updater->executable = resources / "elsewhere/bin/meterly";
    updater->checkForUpdates();
    ASSERT_NE(updater->dialog(), nullptr);
    EXPECT_EQ(updater->dialog()->primaryButton()->text(), "Download");
    EXPECT_NE(updater->dialog()->detail()->text().indexOf("package manager"), -1);
    updater->dialog()->close();

    struct Case {
        Result<UpdateRelease, QString> answer;
        const char* title;
    };
    // The first case offers display version "1.0" while the title must say 1.0.0: the text names
    // the running version, not the one from the feed.
    const Case cases[] = {
        {release("1.0.0", "1.0"), "Meterly 1.0.0 is the newest version"},
        {failed(QStringLiteral("The update server did not answer within 30 seconds.")), "Could not check for updates"},
    };
    for (const Case& c : cases) {
        answer = c.answer;
        updater->checkForUpdates();
        ASSERT_NE(updater->dialog(), nullptr);
        EXPECT_EQ(updater->dialog()->title()->text(), c.title);
        // Checked while the dialog is still open, and after a failed check as well as a successful
        // one.
        EXPECT_TRUE(updater->canCheckForUpdates());
        updater->dialog()->close();
    }
}

namespace meterly {
namespace {

// A start tidies everything a killed update left in this installation,
// whatever its age, unless an update under way holds the install lock.
TEST(UpdaterLeftovers, AStartTidiesWhatAKillLeft)
{
    test::TempDir prefix;
    namespace fs = std::filesystem;
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib/meterly/releases");
    test::writeText(prefix / "bin/meterly", "#!/bin/sh\n");
    fs::permissions(prefix / "bin/meterly", fs::perms::owner_all);
    // One for each kind of name to be tidied: staging entries, a partial release and a temporary
    // executable. Only the first is made two hours old below; the others are fresh, so age cannot
    // be what decides.
    const fs::path leftovers[] = {prefix / "lib/meterly/staging-old", prefix / "lib/meterly/staging-new",
        prefix / "lib/meterly/releases/2.0.0.partial-new", prefix / "bin/.meterly.tmp-new"};
    for (const fs::path& leftover : leftovers) {
        fs::create_directories(leftover.parent_path());
        test::writeText(leftover, "x");
    }
    fs::last_write_time(leftovers[0], fs::file_time_type::clock::now() - std::chrono::hours(2));
    // No Info.json is written in this prefix, so the tidying has to work without a usable
    // configuration. The executable is set before start() because the installation is found from
    // it.
    const auto start = [&] {
        AppUpdater updater(QString::fromStdString((prefix / "Info.json").string()), QStringLiteral("1.0.0"));
        updater.executable = prefix / "bin/meterly";
        updater.start();
    };
    {
        const auto installation = Installation::locate(prefix / "bin/meterly");
        ASSERT_TRUE(installation);
        // Held until the end of this block. The second lock() on the next lines must fail while it
        // lives, and the start() inside must leave all four files; the one after the block finds
        // the lock free.
        const ReleaseInstaller::Lock underWay = ReleaseInstaller(*installation).lock();
        ASSERT_TRUE(underWay.held());
        EXPECT_FALSE(ReleaseInstaller(*installation).lock().held()) << "one install at a time";
        start();
        for (const fs::path& leftover : leftovers)
            EXPECT_TRUE(fs::exists(leftover)) << "an update under way keeps its files: " << leftover;
    }
    start();
    for (const fs::path& leftover : leftovers)
        EXPECT_FALSE(fs::exists(leftover)) << leftover;
    // The installed executable sits beside a leftover in bin and must survive the tidying.
    EXPECT_TRUE(fs::exists(prefix / "bin/meterly"));
}

} // namespace
} // namespace meterly

TEST(UpdateTransport, LoadsTheModuleBesideTheExecutableOrSaysWhy)
{
    const auto missing = UpdateTransport::load("/nonexistent/libmeterly-update.so");
    ASSERT_FALSE(missing);
    // Only the beginning is compared, since the reason that follows may differ between systems.
    EXPECT_TRUE(missing.error().startsWith("The update module /nonexistent/libmeterly-update.so cannot be loaded"))
        << missing.error().toStdString();

    const auto loaded = UpdateTransport::load(Installation::updateModuleOf(METERLY_BIN));
    ASSERT_TRUE(loaded) << loaded.error().toStdString();
    // The module answers: an install with no installation to change fails at once.
    std::optional<QString> why;
    (*loaded)->install(release("2.0.0", "2.0"), std::string(32, '\0'), std::nullopt, {},
        [&why](Result<std::filesystem::path, QString> installed) { why = installed ? QString() : installed.error(); });
    EXPECT_EQ(why, QStringLiteral("Updates cannot be installed here."));
}
