#!/usr/bin/env python3
"""The usage history end to end: `meterly --status-bar --interval 10` records
what the fake Codex, the fake Copilot CLI and a fresh Claude cache report, and `meterly --history`
exports it, read back by Python's CSV reader and by jq. Without a record it
prints the header alone (or []) and makes nothing; bad arguments say why.
Usage: history_test.py METERLY FAKE_CODEX"""
import csv
import io
import json
import os
import stat
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
FAKE_COPILOT = os.path.join(os.path.dirname(FAKE_CODEX), "fake_copilot")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from testsession import check, claude_live, fake_codex, finish  # noqa: E402

HEADER = "observed_at,provider,window,used_percent,resets_at,source,account,scope"


def history(home, *arguments):
    return subprocess.run([METERLY, "--history", *arguments], env=dict(os.environ, HOME=home),
                          capture_output=True, text=True)


def main():
    with tempfile.TemporaryDirectory() as work:
        # Nothing recorded yet: the header alone, or [], and no folder made.
        empty = os.path.join(work, "empty")
        os.makedirs(empty)
        result = history(empty)
        check(result.returncode == 0 and result.stdout == HEADER + "\n" and result.stderr == "",
              "no record: the header alone (%r, %r)" % (result.stdout, result.stderr))
        result = history(empty, "--format", "json")
        check(result.returncode == 0 and json.loads(result.stdout) == [], "no record: [] (%r)" % result.stdout)
        check(not os.path.exists(os.path.join(empty, ".local")), "reading made neither the folder nor the file")

        for arguments, reason in ((["--since", "5x"], "--since"), (["--since"], "--since"),
                                  (["--provider", "mistral"], "--provider"), (["--format", "xml"], "--format")):
            result = history(empty, *arguments)
            check(result.returncode == 1 and result.stdout == "" and result.stderr.count("\n") == 1
                  and reason in result.stderr, "%s: one line on stderr, status 1 (%r)" % (arguments, result.stderr))
        result = subprocess.run([METERLY, "--status-bar", "--interval", "5"], env=dict(os.environ, HOME=empty),
                                capture_output=True, text=True, timeout=10)
        check(result.returncode == 1 and "--interval" in result.stderr, "--interval under 10: %r" % result.stderr)

        # Two refreshes of a status bar, ten seconds apart.
        home = os.path.join(work, "home")
        os.makedirs(home)
        fake_codex(home, FAKE_CODEX)
        fake_codex(home, FAKE_COPILOT, command="copilot")
        claude_live(METERLY, home, five_hour_used=42.5)
        began = time.time()
        bar = subprocess.Popen([METERLY, "--status-bar", "--interval", "10", "--format", "text"],
                               env=dict(os.environ, HOME=home), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
        lines = [bar.stdout.readline(), bar.stdout.readline()]
        took = time.time() - began
        bar.kill()
        bar.wait()
        check(all(lines) and 9 <= took < 30, "two lines about ten seconds apart (%.1f s): %r" % (took, lines))
        path = os.path.join(home, ".local/share/meterly/history.sqlite")
        check(os.path.exists(path) and stat.S_IMODE(os.stat(path).st_mode) == 0o600,
              "the record is in the data folder, readable by its owner alone")

        result = history(home)
        rows = list(csv.DictReader(io.StringIO(result.stdout)))
        check(result.returncode == 0 and result.stdout.startswith(HEADER + "\n"), "CSV with its header")
        seen = sorted((r["provider"], r["window"], r["source"]) for r in rows)
        # Unchanged at the second refresh: nothing more recorded.
        check(seen == [("chatgpt", "fiveHour", "codex"), ("chatgpt", "weekly", "codex"),
                       ("claude", "fiveHour", "statusLine"), ("claude", "weekly", "statusLine"),
                       ("copilot", "monthly", "copilot")],
              "one row per provider and window, unchanged readings not repeated: %r" % seen)
        claude_five = [r for r in rows if r["provider"] == "claude" and r["window"] == "fiveHour"]
        check(claude_five and claude_five[0]["used_percent"] == "42.5", "42.5 stays 42.5: %r" % claude_five)
        check(all(r["observed_at"].endswith("Z") and "T" in r["observed_at"] and r["resets_at"].endswith("Z")
                  for r in rows), "times in ISO 8601 UTC: %r" % rows)
        check([r["observed_at"] for r in rows] == sorted(r["observed_at"] for r in rows), "oldest first")

        result = history(home, "--provider", "claude", "--format", "json", "--since", "1h")
        checked = subprocess.run(["jq", "-e", 'length == 2 and all(.[]; .provider == "claude" and '
                                  '(.used_percent|type) == "number" and (keys == ["account", "observed_at", "provider", '
                                  '"resets_at", "scope", "source", "used_percent", "window"]))'],
                                 input=result.stdout, capture_output=True, text=True)
        check(checked.returncode == 0, "JSON: Claude's two rows with the same keys, read by jq: %r" % result.stdout)
        result = history(home, "--provider", "copilot")
        copilot = list(csv.DictReader(io.StringIO(result.stdout)))
        check(len(copilot) == 1 and copilot[0]["window"] == "monthly" and copilot[0]["used_percent"] == "59"
              and copilot[0]["resets_at"].endswith("-01T00:00:00Z"),
              "--provider copilot: the month's one row: %r" % result.stdout)
        # A damaged record: said, with status 1, and left exactly as it was.
        damaged = os.path.join(work, "damaged")
        os.makedirs(os.path.join(damaged, ".local/share/meterly"))
        garbage = os.path.join(damaged, ".local/share/meterly/history.sqlite")
        with open(garbage, "wb") as f:
            f.write(b"x" * 8192)
        result = history(damaged)
        check(result.returncode == 1 and result.stdout == "" and result.stderr.count("\n") == 1,
              "a damaged record: one line, status 1: %r" % result.stderr)
        check(sorted(os.listdir(os.path.dirname(garbage))) == ["history.sqlite"]
              and open(garbage, "rb").read() == b"x" * 8192, "reading moved nothing aside and made nothing")
        # Damage found part way through: the rows read stand, the export is not
        # closed as if whole (no closing ] for JSON), one line, status 1; the
        # record and its log untouched.
        cut = os.path.join(work, "cut")
        cut_record = os.path.join(cut, ".local/share/meterly/history.sqlite")
        os.makedirs(os.path.dirname(cut_record))
        made = subprocess.run(["sqlite3", cut_record], input="".join(
            ["PRAGMA page_size = 4096; PRAGMA user_version = 1; CREATE TABLE observations (observed_at INTEGER NOT "
             "NULL, provider INTEGER NOT NULL, kind INTEGER NOT NULL, used_percent REAL NOT NULL, resets_at INTEGER, "
             "source INTEGER NOT NULL, PRIMARY KEY (observed_at, provider, kind)) WITHOUT ROWID; BEGIN;"]
            + ["INSERT INTO observations VALUES (%d, 0, 0, %d, NULL, 0);" % (1797400000 + 60 * i, i % 100)
               for i in range(3000)] + ["COMMIT;"]), capture_output=True, text=True)
        check(made.returncode == 0, "a record made by sqlite3: %r" % made.stderr)
        size = os.path.getsize(cut_record)
        with open(cut_record, "r+b") as f:
            f.seek(size - 4096)
            f.write(b"\0" * 4096)
        before = open(cut_record, "rb").read()
        for arguments, whole_start in (([], HEADER + "\n"), (["--format", "json"], "[{")):
            result = history(cut, *arguments)
            check(result.returncode == 1 and result.stdout.startswith(whole_start) and len(result.stdout) > 1000
                  and not result.stdout.rstrip().endswith("]") and result.stderr.count("\n") == 1
                  and "malformed" in result.stderr,
                  "%s: the rows before the damage, no closing, one line, status 1 (%r, %r)"
                  % (arguments, result.stdout[-40:], result.stderr))
        check(open(cut_record, "rb").read() == before and os.listdir(os.path.dirname(cut_record)) == ["history.sqlite"],
              "the damaged record is as it was, nothing made beside it")
        # A link at the record's path is not followed.
        linked = os.path.join(work, "linked")
        os.makedirs(os.path.join(linked, ".local/share/meterly"))
        os.symlink(os.path.join(home, ".local/share/meterly/history.sqlite"),
                   os.path.join(linked, ".local/share/meterly/history.sqlite"))
        result = history(linked)
        check(result.returncode == 1 and result.stdout == "" and "link" in result.stderr
              and result.stderr.count("\n") == 1, "a link at the path: refused with a line (%r)" % result.stderr)
        # Our own options, strictly.
        for arguments, named in ((["--since", "1h", "--since", "7d"], "--since is given twice"),
                                 (["--sinse", "1h"], "--history does not take --sinse")):
            result = history(home, *arguments)
            check(result.returncode == 1 and result.stdout == "" and result.stderr == "meterly: %s\n" % named,
                  "%s: %r" % (arguments, result.stderr))
        result = history(home, "--since", "0m")
        check(result.stdout == HEADER + "\n", "--since 0m: nothing that old or newer than now: %r" % result.stdout)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
