// The store on real threads under the event loop: slow sources never block
// the main thread, and refreshes never overlap.
#include "ui/store/QtFuelStore.h"

#include "FakeReaders.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <thread>

using namespace meterly;

TEST(QtFuelStore, SlowSourcesNeverBlockTheEventLoop)
{
    test::TempDir home;
    test::TempDir root;
    std::filesystem::create_directories(root / "usr/local/bin");
    test::writeText(root / "usr/local/bin/codex", "#!/bin/sh\n");
    ::chmod((root / "usr/local/bin/codex").c_str(), 0755);
    std::filesystem::create_directories(home / ".claude");
    test::writeText(home / ".claude/settings.json", "{}");

    std::atomic<int> reads{0};
    const auto slow = [](auto result) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return result;
    };
    FuelStore::Environment e;
    e.paths = HostPaths{home.path(), root.path()};
    test::FakeReads fake;
    fake.chatGPT = [&] {
        ++reads;
        return slow(UsageState::authRequired());
    };
    fake.makeProbe = [] { return std::optional<ClaudeUsageProbe>(ClaudeUsageProbe{}); };
    fake.runProbe = [&](const ClaudeUsageProbe&) {
        return slow(ClaudeUsageProbe::Outcome::of(ClaudeUsageProbe::Outcome::Kind::failed));
    };
    e.readers = test::readersWith(fake);
    QtFuelStore store(e);
    int updates = 0;
    // Asks again every 100 ms until the refresh lands, and not after: a
    // request due in the same turn of the loop would start the next one.
    QTimer again;
    QObject::connect(&store, &QtFuelStore::updated, [&] {
        ++updates;
        again.stop();
    });

    // A timer on the main thread every 20 ms; the longest gap between ticks
    // says whether anything blocked the loop.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(20);

    store.store().refresh(true);
    EXPECT_TRUE(store.store().refreshing());
    store.store().refresh(true); // while one runs: nothing
    QObject::connect(&again, &QTimer::timeout, [&] { store.store().refresh(false); });
    again.start(100);
    while (updates == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    again.stop();
    ticker.stop();

    EXPECT_EQ(updates, 1);
    EXPECT_EQ(reads, 1) << "refreshes overlapped";
    EXPECT_GE(clock.elapsed(), 1400) << "the sources ran at once";
    EXPECT_LT(longestGap, 300) << "the event loop was blocked";
    EXPECT_FALSE(store.store().refreshing());
}
