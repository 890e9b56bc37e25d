#pragma once

#include "core/model/Provider.h"
#include "core/model/UsageState.h"
#include "core/time/Instant.h"
#include "platform/HostPaths.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace meterly {

enum class HistoryWindow { fiveHour, weekly };
enum class HistorySource { codex, statusLine, probe };

// One observation of one window, as the source reported it.
struct HistoryRow {
    Instant observedAt{};
    Provider provider = Provider::chatGPT;
    HistoryWindow window = HistoryWindow::fiveHour;
    double usedPercent = 0;
    std::optional<Instant> resetsAt;
    HistorySource source = HistorySource::codex;

    friend bool operator==(const HistoryRow&, const HistoryRow&) = default;
};

std::string_view historyWindowName(HistoryWindow window); // "fiveHour", "weekly"
std::string_view historySourceName(HistorySource source); // "codex", "statusLine", "probe"
// Where a snapshot came from; none for samples (demo data is never recorded).
std::optional<HistorySource> historySourceOf(const UsageSnapshot& snapshot);

// The local record of every window: an SQLite database in Meterly's data
// folder, written by the tray application and the status-bar mode (both may
// run at once: WAL, a busy timeout and a unique key per provider, window and
// second), read by the popover's charts, the recent pace and `--history`.
//
// Nothing here may stop the gauges: every fault turns the record off for the
// run with one line on the log, except a corrupt file, which is moved aside
// with its journal files and started anew.
class UsageHistory {
public:
    using Log = std::function<void(const std::string&)>;

    static constexpr int kSchemaVersion = 1;
    static constexpr Seconds kHeartbeat{600};
    static constexpr Seconds kRetention{90.0 * 86400};
    static constexpr Seconds kPruneEvery{86400};
    static constexpr int kBusyTimeoutMs = 250;
    static constexpr int kSetUpAttempts = 20; // about 2.5 s of retries while opening

    // $XDG_DATA_HOME/meterly/history.sqlite.
    static std::filesystem::path location(const HostPaths& paths);

    // Opens the record to write to, making the folder and the file (0600) as
    // needed. `now` names a corrupt file moved aside.
    static UsageHistory openForRecording(const std::filesystem::path& path, Instant now, Log log);
    // Opens an existing record to read; makes nothing. An absent file is an
    // empty record; a file that cannot be read gives the reason in `error`.
    static UsageHistory openForReading(const std::filesystem::path& path, std::string& error);

    UsageHistory(UsageHistory&&) noexcept;
    UsageHistory& operator=(UsageHistory&&) noexcept;
    ~UsageHistory();

    bool enabled() const { return m_db != nullptr; }

    // Adds a row for each window of each live state whose percentage or reset
    // time differs from the window's last row, or whose last row is
    // kHeartbeat older; removes rows older than kRetention once a day.
    // Returns the rows added.
    int record(const std::map<Provider, UsageState>& states, Instant now);
    int record(Provider provider, const UsageSnapshot& snapshot, Instant now);
    // Whether the last record found the other writer holding the file past the
    // busy timeout and so wrote nothing (the next refresh records what changed).
    bool skippedBusy() const { return m_skippedBusy; }

    // Oldest first; all of them without `since`.
    std::vector<HistoryRow> rows(std::optional<Instant> since = {}, std::optional<Provider> provider = {}) const;
    std::vector<HistoryRow> series(Provider provider, HistoryWindow window, Instant since) const;
    // Why the last rows() or series() could not read the record (it then
    // returned nothing); empty when it could.
    const std::string& readError() const { return m_readError; }

private:
    struct Statements;

    UsageHistory(std::filesystem::path path, Log log);
    bool open(bool create, Instant now);
    int migrate(); // SQLite's result code
    bool prepare();
    void prune(Instant now);
    void close();
    // Turns recording off for the run (or moves a corrupt file aside) after
    // SQLite's `code` in `what`.
    void fail(int code, const char* what, Instant now);
    bool moveAside(Instant now);
    std::vector<HistoryRow> select(const std::string& where, const std::function<void(sqlite3_stmt*)>& bind) const;

    std::filesystem::path m_path;
    Log m_log;
    sqlite3* m_db = nullptr;
    std::unique_ptr<Statements> m_statements;
    std::optional<Instant> m_prunedAt;
    bool m_movedAside = false;
    bool m_skippedBusy = false;
    bool m_recording = false;
    mutable std::string m_readError;
};

} // namespace meterly
