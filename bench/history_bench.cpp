// The usage history's costs, each beside its anchor or goal:
//   - recording one refresh (two providers, both windows, a change each time)
//     against a bare INSERT into the same schema, Google Benchmark medians;
//   - 90 days at one reading a minute for two providers (the five-hour window
//     moving every minute, the week every quarter hour): the file's size;
//   - `meterly --history --since 7d` over that record, whole process, median.
// Usage: history_bench METERLY [--benchmark_... flags]
#include "core/history/UsageHistory.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Measures the usage history in three steps and prints each result beside its goal. The registered
// benchmarks run first, and Medians keeps their medians for the closing summary. main then fills a
// record with synthetic readings from refreshAt, measures the file, and starts the given program
// on it repeatedly through runHistory. All of it happens in one temporary folder, g_work, which
// must be set before the benchmarks run and is removed at the end.
extern char** environ;

using namespace meterly;

namespace {

const Instant kStart = instantFromUnixSeconds(1'790'000'000);
std::filesystem::path g_work;

UsageSnapshot reading(Instant at, double fiveHourUsed, double weeklyUsed, const char* source)
{
    UsageSnapshot snapshot;
    snapshot.observedAt = at;
    snapshot.source = source;
    const double windowStart = std::floor(unixSeconds(at) / 18000) * 18000;
    snapshot.set(WindowKind::fiveHour, FuelWindow{100 - fiveHourUsed, instantFromUnixSeconds(windowStart + 18000)});
    const double weekStart = std::floor(unixSeconds(at) / 604800) * 604800;
    snapshot.set(WindowKind::weekly, FuelWindow{100 - weeklyUsed, instantFromUnixSeconds(weekStart + 604800)});
    return snapshot;
}

std::map<Source, UsageState> refreshAt(Instant at, int minute)
{
    // Climbs a third of a percent a minute and starts over every 300 minutes: 0 at minute 0, 99.67
    // at minute 299.
    const double five = (minute % 300) / 3.0;
    // The division by 15 is an integer one, which holds the value for a quarter of an hour:
    // minutes 0 to 14 give 0, minute 15 gives 1/7. The last step of the week is 671 / 7, about
    // 95.9.
    const double week = (minute % 10080) / 15 / 7.0;
    return {{Provider::chatGPT, UsageState::live(reading(at, five, week, "ChatGPT"))},
        {Provider::claude, UsageState::live(reading(at, five / 2 + 0.5, week / 2, "Claude Code \u00B7 status line"))}};
}

// Google Benchmark calls this function several times, so the old file is removed first and each
// call starts from a new record. Time moves on a minute per iteration, which makes the five-hour
// figure differ from the one before. Building the states in refreshAt is part of the measured
// time.
void recordOneRefresh(benchmark::State& state)
{
    const auto path = g_work / "record.sqlite";
    std::filesystem::remove(path);
    UsageHistory history = UsageHistory::openForRecording(path, kStart, {});
    int minute = 0;
    for (auto _ : state) {
        const Instant at = kStart + Seconds(60.0 * minute);
        benchmark::DoNotOptimize(history.record(refreshAt(at, minute), at));
        ++minute;
    }
}

// The anchor: one INSERT of one row into the same table, in WAL mode, committed.
void bareInsert(benchmark::State& state)
{
    const auto path = g_work / "bare.sqlite";
    std::filesystem::remove(path);
    {
        // Opened only to create the schema; the end of the block destroys it before the plain
        // connection opens the same file.
        UsageHistory made = UsageHistory::openForRecording(path, kStart, {});
    }
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The synchronous setting belongs to a connection and is not stored in the file, so it has to
    // be set on this one.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // Prepared once, outside the loop, so parsing the SQL is not measured. With no BEGIN around
    // it, every step is a transaction of its own.
    sqlite3_prepare_v2(db,
        "INSERT INTO observations (observed_at, provider, kind, used_percent, resets_at, source) "
        "VALUES (?1, 0, 0, ?2, ?3, 0)",
        -1, &insert, nullptr);
    std::int64_t second = 1'790'000'000;
    for (auto _ : state) {
        sqlite3_bind_int64(insert, 1, second);
        sqlite3_bind_double(insert, 2, static_cast<double>(second % 100));
        sqlite3_bind_int64(insert, 3, second + 3600);
        benchmark::DoNotOptimize(sqlite3_step(insert));
        // A statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
        second += 60;
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

BENCHMARK(bareInsert)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(recordOneRefresh)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints as the console reporter does and also keeps each median under its function's name. The
// values are microseconds only because both benchmarks are registered with that unit, and a median
// exists only because they are repeated.
class Medians : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> microseconds;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                microseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the program once with its home moved to the given folder and returns the milliseconds from
// spawn to exit, or -1 if it cannot be started. XDG_DATA_HOME is dropped as well as HOME, since an
// inherited value could point the program at another data folder.
double runHistory(const std::string& meterly, const std::filesystem::path& home)
{
    const std::string homeVariable = "HOME=" + home.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("HOME=", 0) != 0 && std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0)
            env.push_back(*e);
    env.push_back(const_cast<char*>(homeVariable.c_str()));
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(meterly.c_str()), const_cast<char*>("--history"), const_cast<char*>("--since"),
        const_cast<char*>("7d"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to /dev/null, so the speed of a terminal does not enter the time.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data()) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s METERLY [benchmark flags]\n", argv[0]);
        return 2;
    }
    const std::string meterly = argv[1];
    char pattern[] = "/tmp/meterly-history-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        return 2;
    g_work = pattern;
    argv[1] = argv[0];
    int count = argc - 1;
    benchmark::Initialize(&count, argv + 1);
    Medians medians;
    benchmark::RunSpecifiedBenchmarks(&medians);

    // Ninety days of a reading a minute, recorded as the tray records them.
    const auto home = g_work / "home";
    const auto path = home / ".local/share/meterly/history.sqlite";
    const int minutes = 90 * 24 * 60;
    const Instant end = currentInstant();
    {
        UsageHistory history = UsageHistory::openForRecording(path, end, {});
        for (int minute = 0; minute < minutes; ++minute) {
            const Instant at = end - Seconds(60.0 * (minutes - minute));
            history.record(refreshAt(at, minute), at);
        }
    }
    std::uintmax_t bytes = std::filesystem::file_size(path);
    const std::size_t rows = UsageHistory::openForReading(path).value().rows().value().size();
    std::vector<double> times;
    for (int i = 0; i < 21; ++i)
        times.push_back(runHistory(meterly, home));
    std::sort(times.begin(), times.end());

    const double record = medians.microseconds["recordOneRefresh"];
    const double anchor = medians.microseconds["bareInsert"];
    std::printf("\nrecording one refresh   %8.1f us   bare INSERT %6.1f us   %.2fx the anchor   (goal <= 1000 us)\n",
        record, anchor, record / anchor);
    std::printf("90 days, 2 providers    %8.2f MB   %zu rows                                 (goal <= 10 MB)\n",
        static_cast<double>(bytes) / 1e6, rows);
    std::printf("--history --since 7d    %8.1f ms   median of 21 whole runs                 (goal <= 100 ms)\n",
        times[times.size() / 2]);
    std::filesystem::remove_all(g_work);
    return 0;
}
