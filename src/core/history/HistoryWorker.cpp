#include "core/history/HistoryWorker.h"

#include "core/history/RecentPace.h"

#include <algorithm>
#include <future>

namespace meterly {

HistoryDigest historyDigest(
    const UsageHistory& history, const Source& source, const UsageSnapshot& snapshot, Instant now)
{
    HistoryDigest digest;
    Instant since = now - std::chrono::duration_cast<Seconds>(kWeeklyWindow);
    if (const std::optional<FuelWindow> month = snapshot.monthly(); month && month->resetsAt)
        since = std::min(since, monthBefore(*month->resetsAt));
    auto rows = history.series(source, std::nullopt, since);
    digest.readable = rows.ok();
    if (digest.readable) {
        digest.rows = std::move(rows).value();
        digest.recentPace = recentPace(history, source, snapshot, now);
    }
    return digest;
}

HistoryWorker::HistoryWorker(std::filesystem::path path, Instant now, UsageHistory::Log log)
    : m_thread(&HistoryWorker::run, this, std::move(path), now, std::move(log))
{
}

HistoryWorker::~HistoryWorker()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
    m_thread.join();
}

void HistoryWorker::post(std::function<void(UsageHistory&)> job)
{
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void HistoryWorker::record(std::map<Source, UsageState> states, Instant now)
{
    post([states = std::move(states), now](UsageHistory& history) { history.record(states, now); });
}

void HistoryWorker::ask(std::vector<std::pair<Source, UsageSnapshot>> live, Instant now, Answer answer)
{
    post([live = std::move(live), now, answer = std::move(answer)](UsageHistory& history) {
        HistoryDigests digests;
        for (const auto& [source, snapshot] : live)
            digests[source] = historyDigest(history, source, snapshot, now);
        answer(std::move(digests));
    });
}

void HistoryWorker::drain()
{
    std::promise<void> done;
    std::future<void> ran = done.get_future();
    post([&done](UsageHistory&) { done.set_value(); });
    ran.wait();
}

void HistoryWorker::run(std::filesystem::path path, Instant now, UsageHistory::Log log)
{
    UsageHistory history = UsageHistory::openForRecording(path, now, std::move(log));
    for (;;) {
        std::function<void(UsageHistory&)> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job(history);
    }
}

} // namespace meterly
