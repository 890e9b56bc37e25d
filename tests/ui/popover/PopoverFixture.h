#pragma once

// A popover over a real store whose sources the test controls: a temporary
// home and root, ChatGPT's state set by the test (and held back on request),
// no Claude probe, an updater reading Info.json from a folder of the test's.
#include "FakeReaders.h"
#include "TempDir.h"
#include "core/claude/ClaudeCache.h"
#include "ui/gauge/MarkImages.h"
#include "ui/popover/EmptySection.h"
#include "ui/popover/GaugeSection.h"
#include "ui/popover/PopoverView.h"
#include "ui/store/QtFuelStore.h"
#include "ui/update/AppUpdater.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace meterly::test {

inline const Instant kNow = instantFromUnixSeconds(1'797'400'000);

// A part of the popover, found by the object name it carries.
template <typename T = QWidget> T* part(const QWidget& view, const char* name)
{
    T* found = view.findChild<T*>(QLatin1String(name));
    if (!found)
        ADD_FAILURE() << "the popover has no " << name;
    return found;
}

// The gauges the popover shows, in the order it shows them.
inline std::vector<GaugeView*> gaugesOf(const QWidget& view)
{
    auto* section = part<GaugeSection>(view, "gauges");
    return section && section->isVisibleTo(&view) ? section->gauges() : std::vector<GaugeView*>{};
}

// The empty square's line for each installed provider.
inline std::vector<QLabel*> providerLinesOf(const QWidget& view)
{
    auto* section = part<EmptySection>(view, "emptySection");
    return section ? section->providerLines() : std::vector<QLabel*>{};
}

class Popover : public ::testing::Test {
public:
    test::TempDir home;
    test::TempDir root;
    test::TempDir resources;
    UsageState chatGPT = UsageState::authRequired();
    UsageState copilot = UsageState::unavailable("Not signed in · run copilot login");
    UsageState gemini = UsageState::unavailable(GeminiClient::kNotSignedIn);
    std::atomic<bool> holdChatGPT{false};
    // The tests' own provider, installed while `testGaugeHere` holds.
    std::atomic<bool> testGaugeHere{false};
    UsageState testGauge = UsageState::loading();
    std::unique_ptr<QtFuelStore> store;
    std::unique_ptr<AppUpdater> updater;
    std::unique_ptr<MarkImages> marks;
    std::unique_ptr<PopoverView> view;

    // What the record answers for the store's live sources, as the tray asks it.
    HistoryDigests digestsOf(const UsageHistory& history, Instant now) const
    {
        HistoryDigests digests;
        for (const Source& source : store->store().liveSources(now))
            digests[source] = historyDigest(history, source, *store->store().displayState(source, now).snapshot(), now);
        return digests;
    }

    void SetUp() override
    {
        FuelStore::Environment e;
        e.paths = HostPaths{home.path(), root.path()};
        e.executablePath = (root / "opt/meterly/bin/meterly").string();
        e.clock = [] { return kNow; };
        e.timeZone = [] { return TimeZone::utc(); };
        test::FakeReads reads;
        reads.chatGPT = [this] {
            while (holdChatGPT)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return chatGPT;
        };
        reads.copilot = [this] { return copilot; };
        reads.gemini = [this] { return gemini; };
        e.readers = test::readersWith(reads);
        e.readers.push_back(
            std::make_shared<test::TestReader>([this] { return testGauge; }, [this] { return testGaugeHere.load(); }));
        store = std::make_unique<QtFuelStore>(e);
        // As a build without an update feed writes it.
        test::writeText(resources / "Info.json", R"({"MeterlyUpdateFeedURL": "", "MeterlyUpdatePublicKey": ""})");
        updater = std::make_unique<AppUpdater>(QString::fromStdString((resources / "Info.json").string()));
        updater->start();
        marks = std::make_unique<MarkImages>(qEnvironmentVariable("METERLY_SHARE"), e.paths);
        // A run may make the popover at a larger text size, as the desktop's.
        setDesignScale(qEnvironmentVariable("METERLY_TEXT_SCALE", QStringLiteral("1")).toDouble());
        view = std::make_unique<PopoverView>(*store, *updater, *marks, [] { return kNow; });
    }

    void TearDown() override
    {
        holdChatGPT = false;
        view.reset();
        store.reset();
        setDesignScale(1);
    }

    void place(const std::string& relative)
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        test::writeText(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), 0755);
    }
    void settings(const std::string& text)
    {
        std::filesystem::create_directories(home / ".claude");
        test::writeText(home / ".claude/settings.json", text);
    }
    void claudeQuota(double used)
    {
        ClaudeCache cache;
        cache.observedAt = kNow;
        cache.fiveHour = ClaudeCache::Window{used, unixSeconds(kNow) + 3600};
        const auto path = ClaudeCache::location(HostPaths{home.path()});
        std::filesystem::create_directories(path.parent_path());
        test::writeText(path, cache.encode());
    }
    static UsageState liveChatGPT()
    {
        UsageSnapshot snapshot;
        snapshot.observedAt = kNow;
        snapshot.set(WindowKind::fiveHour, FuelWindow{66, kNow + std::chrono::hours(2)});
        snapshot.set(WindowKind::weekly, FuelWindow{80, kNow + std::chrono::hours(50)});
        return UsageState::live(snapshot);
    }
    static UsageState liveCopilot()
    {
        UsageSnapshot snapshot;
        snapshot.observedAt = kNow;
        snapshot.source = "Copilot CLI";
        snapshot.set(WindowKind::monthly, FuelWindow{41, kNow + std::chrono::hours(15 * 24)});
        return UsageState::live(snapshot);
    }
    static UsageState liveGemini()
    {
        UsageSnapshot snapshot;
        snapshot.observedAt = kNow;
        snapshot.source = "Gemini CLI";
        snapshot.set(WindowKind::daily, FuelWindow{58, kNow + std::chrono::hours(9)}, "Pro");
        snapshot.set(WindowKind::daily, FuelWindow{18, kNow + std::chrono::hours(9)}, "Flash");
        return UsageState::live(snapshot);
    }
    // The Gemini CLI, signed in with Google.
    void placeGemini()
    {
        place("usr/local/bin/gemini");
        std::filesystem::create_directories(home / ".gemini");
        test::writeText(home / ".gemini/settings.json", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})");
    }
    // As the Refresh button does: every provider read at once.
    void refresh()
    {
        store->store().refresh(true, true);
        settle();
    }
    // Until the refresh running (started by the test or by showing the view) is over.
    void settle()
    {
        QElapsedTimer clock;
        clock.start();
        while (store->store().refreshing() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_FALSE(store->store().refreshing());
    }
    static bool shown(const QWidget* widget) { return widget->isVisibleTo(widget->window()); }
    // The view as it stands, into the gallery to be looked at: "<name>-light.png"
    // and, unless only the light appearance is asked, "<name>-dark.png".
    void toGallery(const QString& name, bool lightOnly = false)
    {
        const QString gallery = QDir::current().filePath(QStringLiteral("popover-gallery"));
        QDir().mkpath(gallery);
        for (bool dark : {false, true}) {
            if (dark && lightOnly)
                break;
            view->setDark(dark);
            QCoreApplication::processEvents();
            view->grab().save(QDir(gallery).filePath(name + (dark ? "-dark" : "-light") + QStringLiteral(".png")));
        }
    }
    // A feed that offers Meterly 2.0.
    static void answerVersion2(const QString&, AppUpdater::FetchDone done)
    {
        UpdateRelease release;
        release.version = "2.0.0";
        release.displayVersion = "2.0";
        done(release);
    }
};

} // namespace meterly::test
