#include "ui/app/SettingsWatcher.h"
#include "TempDir.h"
#include "core/settings/Preferences.h"
#include "core/settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace meterly {
namespace {

int changesWithin(const SettingsWatcher& watcher, int milliseconds, const std::function<void()>& act)
{
    int changes = 0;
    auto connection = QObject::connect(&watcher, &SettingsWatcher::changed, [&changes] { ++changes; });
    act();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QObject::disconnect(connection);
    return changes;
}

// Within a second of each write, made folder and all, renamed over, or
// removed; nothing when nothing changed.
TEST(SettingsWatcher, SaysWhenTheFileChanges)
{
    test::TempDir home;
    const HostPaths paths{home.path()};
    SettingsWatcher watcher(SettingsFile::location(paths));
    EXPECT_EQ(changesWithin(watcher, 1000, [&] { ASSERT_TRUE(PreferenceFile::set(paths, "display", "used")); }), 1)
        << "the file and its folders made";
    EXPECT_EQ(changesWithin(watcher, 1000, [&] { ASSERT_TRUE(PreferenceFile::set(paths, "counts", "off")); }), 1)
        << "a new file renamed over it";
    EXPECT_EQ(changesWithin(watcher, 600, [] {}), 0);
    EXPECT_EQ(changesWithin(watcher, 1000, [&] { std::filesystem::remove(SettingsFile::location(paths)); }), 1);
}

} // namespace
} // namespace meterly
