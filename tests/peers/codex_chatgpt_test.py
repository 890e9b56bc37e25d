#!/usr/bin/env python3
"""The real Codex CLI signed in to ChatGPT against a local stand-in of the
ChatGPT backend: what `--check-connections` reports and what the store holds
(read through `--status-bar`), for a Plus and a Free plan, one window, a window
of another length, the backend gone, and a backend too slow.
Usage: codex_chatgpt_test.py METERLY CODEX (exits 77, skipped, without CODEX)"""
import json
import os
import subprocess
import sys
import tempfile
import time

METERLY, CODEX = os.path.abspath(sys.argv[1]), sys.argv[2]
if not os.path.exists(CODEX):
    print("the Codex CLI is not installed at " + CODEX)
    sys.exit(77)
CODEX = os.path.realpath(CODEX)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from standins import CodexBackend  # noqa: E402
from testsession import check, clock_text, failures, processes_with_home  # noqa: E402


class Home:
    def __init__(self, work, name, backend):
        self.path = os.path.join(work, name)
        os.makedirs(os.path.join(self.path, ".local/bin"))
        os.symlink(CODEX, os.path.join(self.path, ".local/bin/codex"))
        backend.sign_in(self.path)
        self.env = dict(os.environ, HOME=self.path)

    def check_connections(self):
        began = time.monotonic()
        result = subprocess.run([METERLY, "--check-connections"], env=self.env, capture_output=True, text=True,
                                timeout=60)
        return result.stdout, time.monotonic() - began

    def status_bar(self):
        bar = subprocess.Popen([METERLY, "--status-bar"], env=self.env, stdout=subprocess.PIPE, text=True)
        line = bar.stdout.readline()
        bar.stdout.close()
        bar.wait(10)
        return json.loads(line)


def line(summary, five_hour, weekly):
    return ("Installed providers: ChatGPT\nChatGPT: %s; five-hour available: %s; weekly available: %s\n"
            % (summary, str(five_hour).lower(), str(weekly).lower()))


def main():
    backend = CodexBackend()
    with tempfile.TemporaryDirectory() as work:
        primary = backend.usage["rate_limit"]["primary_window"]
        secondary = backend.usage["rate_limit"]["secondary_window"]

        plus = Home(work, "plus", backend)
        out, _ = plus.check_connections()
        check(out == line("ChatGPT", True, True), "Plus, both windows: %r" % out)
        state = plus.status_bar()
        check(state["text"] == "ChatGPT 58%" and state["percentage"] == 58 and state["class"] == "ok",
              "the store holds 58 %% of the five-hour fuel: %r" % state)
        expected = "ChatGPT: five-hour 58%%, resets %s \u00b7 weekly 83%%, resets %s" % (
            clock_text(primary["reset_at"]), clock_text(secondary["reset_at"]))
        check(state["tooltip"].split("\n")[0] == expected,
              "and 83 %% of the weekly, with the backend's resets: %r" % state["tooltip"])

        backend.plan = "free"
        free = Home(work, "free", backend)
        out, _ = free.check_connections()
        check(out == line("Free plan \u00b7 fuel hidden", False, False), "a Free plan: %r" % out)
        backend.plan = "plus"

        del backend.usage["rate_limit"]["secondary_window"]
        out, _ = plus.check_connections()
        check(out == line("ChatGPT", True, False), "only the five-hour window: %r" % out)
        state = plus.status_bar()
        check(state["text"] == "ChatGPT 58%" and "weekly" not in state["tooltip"],
              "the store has the five-hour window alone: %r" % state)

        backend.usage["rate_limit"]["secondary_window"] = secondary
        backend.usage["rate_limit"]["primary_window"] = dict(primary, limit_window_seconds=7200)
        out, _ = plus.check_connections()
        check(out == line("ChatGPT", False, True), "a two-hour window is no five-hour window: %r" % out)
        state = plus.status_bar()
        check(state["text"] == "ChatGPT 83% weekly", "the store shows the week alone: %r" % state)
        backend.usage["rate_limit"]["primary_window"] = primary

        backend.delay = 20
        out, seconds = plus.check_connections()
        check(out == line("Codex timed out \u00b7 retry", False, False) and 15 <= seconds < 19,
              "a backend answering after 20 s: timed out at 15 s (%r after %.1f s)" % (out, seconds))
        time.sleep(0.5)
        left = processes_with_home(plus.path)
        check(left == [], "and no process of that read is left: %r" % left)
        backend.delay = 0

        # A second account in a folder of its own, on a backend of its own:
        # both read side by side, each with its own figures and name.
        work_backend = CodexBackend()
        work_backend.usage["rate_limit"]["primary_window"]["used_percent"] = 70
        work_backend.sign_in(plus.path, ".codex-work", "bo@work.example")
        added = subprocess.run([METERLY, "--accounts", "add", "chatgpt", "~/.codex-work", "--label", "work"],
                               env=plus.env, capture_output=True, text=True, timeout=30)
        check(added.returncode == 0, "the second account is added: %r" % (added.stdout + added.stderr))
        listed = subprocess.run([METERLY, "--accounts", "--format", "json"], env=plus.env, capture_output=True,
                                text=True, timeout=60)
        rows = json.loads(listed.stdout or "[]")
        check([(r["label"], r["who"], r["state"]) for r in rows]
              == [(None, "ada@example.com", "live"), ("work", "bo@work.example", "live")],
              "two accounts, each signed in as itself: %r" % rows)
        state = plus.status_bar()
        check(state["text"] == "ChatGPT 58% · ChatGPT work 30%", "each account's own figure: %r" % state)
        work_backend.stop()
        left = processes_with_home(plus.path)
        check(left == [], "no process of those reads is left: %r" % left)
        subprocess.run([METERLY, "--accounts", "remove", "chatgpt", "work"], env=plus.env, capture_output=True,
                       timeout=30)
        check(os.path.exists(os.path.join(plus.path, ".codex-work/auth.json")), "removing it leaves its folder")

        backend.stop()
        out, _ = plus.check_connections()
        check(out == line("Codex unavailable \u00b7 check sign-in or connection", False, False),
              "the backend gone: %r" % out)
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
