// Opening the popover with two gauges and their history charts, beside the
// same popover without a record: widgets made, laid out and painted once, as
// a click opens it. Medians of many rounds, alternating, offscreen.
// Usage: popover_history_bench SHARE_DIR [ROUNDS]
#include "core/claude/ClaudeCache.h"
#include "core/claude/ClaudeReader.h"
#include "core/codex/CodexReader.h"
#include "core/history/UsageHistory.h"
#include "ui/gauge/MarkImages.h"
#include "ui/popover/PopoverView.h"
#include "ui/store/QtFuelStore.h"
#include "ui/update/AppUpdater.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace meterly;

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SHARE_DIR [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
    char pattern[] = "/tmp/meterly-popover-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    const std::filesystem::path home = pattern;
    const Instant now = currentInstant();

    // Claude from a fresh cache, ChatGPT live; a day of both in the record.
    ClaudeCache cache;
    cache.observedAt = now;
    cache.fiveHour = ClaudeCache::Window{30, unixSeconds(now) + 3600};
    cache.sevenDay = ClaudeCache::Window{40, unixSeconds(now) + 86400 * 3};
    std::filesystem::create_directories(ClaudeCache::location(HostPaths{home}).parent_path());
    std::filesystem::create_directories(home / ".claude");
    {
        FILE* f = std::fopen(ClaudeCache::location(HostPaths{home}).c_str(), "w");
        std::fputs(cache.encode().c_str(), f);
        std::fclose(f);
    }
    {
        FILE* f = std::fopen((home / ".claude/settings.json").c_str(), "w");
        std::fputs("{}", f);
        std::fclose(f);
    }
    std::filesystem::create_directories(home / "root/usr/local/bin");
    for (const char* tool : {"codex", "claude"}) {
        const auto path = home / "root/usr/local/bin" / tool;
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("#!/bin/sh\n", f);
        std::fclose(f);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    UsageSnapshot chatGPT;
    chatGPT.observedAt = now;
    chatGPT.source = "ChatGPT";
    chatGPT.set(WindowKind::fiveHour, FuelWindow{66, now + Seconds(7200)});
    chatGPT.set(WindowKind::weekly, FuelWindow{80, now + Seconds(86400 * 2)});

    FuelStore::Environment e;
    e.paths = HostPaths{home, home / "root"};
    e.clock = [now] { return now; };
    ClaudeReader::Hooks noProbe;
    noProbe.makeProbe
        = [](const ReaderContext&, const Account&) -> std::optional<ClaudeUsageProbe> { return std::nullopt; };
    e.readers = {std::make_shared<CodexReader>(
                     [chatGPT](const Account&, const ReaderContext&) { return UsageState::live(chatGPT); }),
        std::make_shared<ClaudeReader>(noProbe)};
    QtFuelStore store(e);
    AppUpdater updater(QString::fromStdString((home / "Info.json").string()));
    MarkImages marks(QString::fromLocal8Bit(argv[1]), e.paths);
    store.store().refresh(true);
    while (store.store().refreshing())
        app.processEvents(QEventLoop::AllEvents, 10);

    UsageHistory history = UsageHistory::openForRecording(home / "history.sqlite", now, {});
    for (int minute = 24 * 60; minute >= 0; minute -= 2) {
        const Instant at = now - Seconds(60.0 * minute);
        UsageSnapshot past = chatGPT;
        past.observedAt = at;
        past.windows[0].fuel.remaining = 100 - (24 * 60 - minute) % 300 / 4.0;
        past.windows[1].fuel.remaining = 100 - (24 * 60 - minute) / 100.0;
        history.record(Provider::chatGPT, past, at);
        past.source = "Claude Code \u00B7 status line";
        history.record(Provider::claude, past, at);
    }

    // The record's answer, as the tray has it when the popover opens.
    HistoryDigests digests;
    for (const Source& source : store.store().liveSources(now))
        digests[source] = historyDigest(history, source, *store.store().displayState(source, now).snapshot(), now);
    const auto open = [&](const HistoryDigests* record) {
        QElapsedTimer timer;
        timer.start();
        PopoverView view(store, updater, marks, [now] { return now; });
        view.setHistory(record);
        view.show();
        QImage painted(view.size(), QImage::Format_ARGB32_Premultiplied);
        view.render(&painted);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        view.hide();
        return ms;
    };
    std::vector<double> without, with;
    for (int i = 0; i < rounds; ++i) {
        without.push_back(open(nullptr));
        with.push_back(open(&digests));
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double plain = median(without), charted = median(with);
    std::printf("opening the popover, two gauges: %.2f ms; with their charts: %.2f ms; +%.2f ms (goal <= +20 ms)\n",
        plain, charted, charted - plain);
    std::filesystem::remove_all(home);
    return 0;
}
