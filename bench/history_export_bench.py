#!/usr/bin/env python3
"""`meterly --history` exporting a record of a million rows, CSV and JSON,
beside `sqlite3 -csv` and `sqlite3 -json` running the same query over the same
file: each pair timed in turn, the median of the paired ratios printed with the
peak memory of Meterly's runs. Exits 1 when a goal is missed.
Usage: history_export_bench.py METERLY [RUNS]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

METERLY = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ROWS = 1_000_000
TIME_GOAL = 1.5  # times sqlite3's
MEMORY_GOAL = 64  # MiB
QUERY = ("SELECT observed_at, provider, kind, used_percent, resets_at, source FROM observations "
         "WHERE observed_at >= -9223372036854775808 ORDER BY observed_at, provider, kind")


def make_record(path):
    os.makedirs(os.path.dirname(path))
    script = f"""
PRAGMA user_version = 1;
CREATE TABLE observations (observed_at INTEGER NOT NULL, provider INTEGER NOT NULL, kind INTEGER NOT NULL,
  used_percent REAL NOT NULL, resets_at INTEGER, source INTEGER NOT NULL,
  PRIMARY KEY (observed_at, provider, kind)) WITHOUT ROWID;
CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {ROWS - 1})
INSERT INTO observations
  SELECT 1790000000 + (i / 4) * 60, (i / 2) % 2, i % 2, (i % 1000) / 10.0,
         CASE WHEN i % 2 = 0 THEN 1790003600 + (i / 4) * 60 END, (i / 2) % 2 FROM n;
"""
    subprocess.run(["sqlite3", path], input=script, text=True, check=True)


def timed(argv, env=None):
    """Seconds and peak resident memory (MiB) of one run, its output discarded."""
    began = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    took = time.perf_counter() - began
    error = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("%s failed: %s" % (" ".join(argv[:2]), error[-400:]))
    return took, usage.ru_maxrss / 1024


def main():
    missed = False
    with tempfile.TemporaryDirectory() as work:
        home = os.path.join(work, "home")
        record = os.path.join(home, ".local/share/meterly/history.sqlite")
        make_record(record)
        env = dict(os.environ, HOME=home)
        env.pop("XDG_DATA_HOME", None)
        print("a record of %d rows, %.0f MB" % (ROWS, os.path.getsize(record) / 1e6))
        for name, ours, anchor in (("CSV", [METERLY, "--history"], ["sqlite3", "-csv", record, QUERY]),
                                   ("JSON", [METERLY, "--history", "--format", "json"],
                                    ["sqlite3", "-json", record, QUERY])):
            ratios, times, anchors, peaks = [], [], [], []
            for _ in range(RUNS):
                took, peak = timed(ours, env)
                reference, _ = timed(anchor)
                ratios.append(took / reference)
                times.append(took)
                anchors.append(reference)
                peaks.append(peak)
            ratio = statistics.median(ratios)
            peak = max(peaks)
            print("--history %-4s  %6.2f s   sqlite3 %6.2f s   %.2fx (goal <= %.1fx)   peak %5.1f MiB (goal <= %d MiB)"
                  % (name, statistics.median(times), statistics.median(anchors), ratio, TIME_GOAL, peak, MEMORY_GOAL))
            missed = missed or ratio > TIME_GOAL or peak > MEMORY_GOAL
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
