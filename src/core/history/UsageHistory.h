#pragma once

#include "core/model/Provider.h"
#include "core/model/Source.h"
#include "core/model/UsageState.h"
#include "core/time/Instant.h"
#include "platform/HostPaths.h"
#include "platform/Result.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace meterly {

// A window's kind, kept by its number.
using HistoryWindow = WindowKind;
// How a row's reading came: one of the table's record sources, by its number.
struct HistorySource {
    int code = 0;
    friend bool operator==(HistorySource, HistorySource) = default;
};

// One observation of one window, as the source reported it.
struct HistoryRow {
    Instant observedAt{};
    Provider provider = Provider::chatGPT;
    HistoryWindow window = HistoryWindow::fiveHour;
    double usedPercent = 0;
    std::optional<Instant> resetsAt;
    HistorySource source = {};
    // The account's folder (empty for the tool's default one) and the
    // window's scope (empty for the whole quota).
    std::string account = {};
    std::string scope = {};

    friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

// "fiveHour", "weekly", "monthly", "daily"
inline std::string_view historyWindowName(HistoryWindow window)
{
    return windowKindName(window);
}
// "codex", "statusLine", "probe", "copilot": as the table names it; empty for a
// number it does not know.
std::string_view historySourceName(HistorySource source);
std::optional<HistorySource> historySourceFromName(std::string_view name);
// Where a snapshot came from; none for samples (demo data is never recorded).
std::optional<HistorySource> historySourceOf(const UsageSnapshot& snapshot);

// The local record of every window: an SQLite database in Meterly's data
// folder, written by the tray application and the status-bar mode (both may
// run at once: WAL, a busy timeout and a unique key per provider, window and
// second), read by the popover's charts, the recent pace and `--history`.
// Each row names its source's account (its folder) and its window's scope.
//
// Nothing here may stop the gauges: every fault turns the record off for the
// run with one line on the log, except a damaged record, which is moved aside
// with its journal files and started anew, and another program's lock, which
// is waited out at the next refreshes. A file that is not Meterly's record
// (another program's database, a newer Meterly's) is recognised read-only and
// left byte for byte as it is; links at the path are never followed.
class UsageHistory {
public:
    using Log = std::function<void(const std::string&)>;

    static constexpr int kSchemaVersion = 2;
    static constexpr Seconds kHeartbeat{600};
    static constexpr Seconds kRetention{90.0 * 86400};
    static constexpr Seconds kPruneEvery{86400};
    static constexpr int kBusyTimeoutMs = 250;
    static constexpr int kSetUpAttempts = 20; // about 2.5 s of retries while opening

    // $XDG_DATA_HOME/meterly/history.sqlite.
    static std::filesystem::path location(const HostPaths& paths);

    // Opens the record to write to, making the folder and the file (0600) as
    // needed. `now` names a damaged file moved aside.
    static UsageHistory openForRecording(const std::filesystem::path& path, Instant now, Log log);
    // Opens an existing record only to read: read-only, never through a link,
    // and without changing a byte of it or its journals (a record without a
    // write-ahead log is read as immutable, so a folder the reader may not
    // write is no obstacle). Makes nothing. An absent file is an empty record;
    // one that cannot be read gives the reason, as one line.
    static Result<UsageHistory, std::string> openForReading(const std::filesystem::path& path);

    UsageHistory(UsageHistory&&) noexcept;
    UsageHistory& operator=(UsageHistory&&) noexcept;
    ~UsageHistory();

    bool enabled() const;

    // Adds a row for each window of each live state whose percentage or reset
    // time differs from the window's last row, or whose last row is
    // kHeartbeat older; removes rows older than kRetention once a day.
    // Returns the rows added.
    int record(const std::map<Source, UsageState>& states, Instant now);
    int record(const Source& source, const UsageSnapshot& snapshot, Instant now);
    // Whether the last record found the file locked by another writer or
    // program and so wrote nothing (the next refresh records what changed).
    bool skippedBusy() const { return m_skippedBusy; }

    // Hands each row to `visit` as it is read, oldest first (all of them
    // without `since`), and gives the number of rows read, or why the record
    // could not be read to its end (one line).
    Result<std::size_t, std::string> forEachRow(std::optional<Instant> since, std::optional<Provider> provider,
        const std::function<void(const HistoryRow&)>& visit) const;
    // The same, gathered.
    Result<std::vector<HistoryRow>, std::string> rows(
        std::optional<Instant> since = {}, std::optional<Provider> provider = {}) const;
    // One source's rows since `since`, of one window kind or of all.
    Result<std::vector<HistoryRow>, std::string> series(
        const Source& source, std::optional<HistoryWindow> window, std::optional<Instant> since) const;

private:
    struct Connection;
    enum class Opened { yes, off, waiting };

    UsageHistory(std::filesystem::path path, Log log);
    Opened open(Instant now);
    Opened setUp(Instant now);
    void prune(Instant now);
    // After a write failed with the database's last error: skips the refresh
    // for a lock, moves a damaged file aside (true: a new record is open), or
    // turns recording off for the run.
    bool failWrite(const char* what, Instant now);
    void off(const std::string& line);
    bool moveAside(const std::string& reason, Instant now);
    int recordOnce(const Source& source, const UsageSnapshot& snapshot, HistorySource from);
    Result<std::size_t, std::string> readRows(std::optional<Instant> since, std::optional<Provider> provider,
        const std::string* account, const std::function<void(const HistoryRow&)>& visit) const;

    std::filesystem::path m_path;
    Log m_log;
    std::unique_ptr<Connection> m_connection;
    std::optional<Instant> m_prunedAt;
    bool m_movedAside = false;
    bool m_skippedBusy = false;
    bool m_waiting = false; // another program held the file while it was being opened
    bool m_saidWaiting = false;
};

} // namespace meterly
