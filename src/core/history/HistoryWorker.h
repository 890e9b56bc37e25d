#pragma once

#include "core/history/UsageHistory.h"
#include "core/model/Pace.h"
#include "core/model/Source.h"
#include "core/model/UsageState.h"
#include "core/time/Instant.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace meterly {

// What the views need of the record for one live source: the rows its charts
// draw and its recent pace, or that the record could not be read.
struct HistoryDigest {
    std::vector<HistoryRow> rows;
    std::optional<Pace> recentPace;
    bool readable = true;
};
using HistoryDigests = std::map<Source, HistoryDigest>;

// The digest of one source: its rows since the earliest a chart shows (the
// last week, or the month's start for a monthly window) and its recent pace.
HistoryDigest historyDigest(
    const UsageHistory& history, const Source& source, const UsageSnapshot& snapshot, Instant now);

// The usage history on a thread of its own: opened (with its retries),
// written, tidied and read there, so that whoever hands it work (the tray's
// GUI thread) never waits on the file, on SQLite's busy timeout or on another
// program's lock. Jobs run one at a time in the order given; the answers come
// on the worker's thread.
class HistoryWorker {
public:
    using Answer = std::function<void(HistoryDigests)>;

    // Opens the record at `path` for recording, on the worker.
    HistoryWorker(std::filesystem::path path, Instant now, UsageHistory::Log log);
    // Ends after the job at hand; what is still queued is dropped.
    ~HistoryWorker();
    HistoryWorker(const HistoryWorker&) = delete;
    HistoryWorker& operator=(const HistoryWorker&) = delete;

    // Records the live states.
    void record(std::map<Source, UsageState> states, Instant now);
    // Reads each live source's digest and hands them all to `answer`.
    void ask(std::vector<std::pair<Source, UsageSnapshot>> live, Instant now, Answer answer);
    // Returns once every job given before it has run (for tests and the end
    // of a run that must know its rows are in).
    void drain();

private:
    void post(std::function<void(UsageHistory&)> job);
    void run(std::filesystem::path path, Instant now, UsageHistory::Log log);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void(UsageHistory&)>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace meterly
