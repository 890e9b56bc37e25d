#!/usr/bin/env python3
"""`meterly --status-bar` as a bar runs it: lines read from a pipe, the Waybar
keys and types checked by jq, and the pipe closed while it waits and while a
read runs.
Usage: status_bar_test.py METERLY FAKE_CODEX"""
import os
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from testsession import check, claude_live, exit_status, failures, fake_codex  # noqa: E402


def make_home(work, name, codex_arguments=None, claude=False):
    home = os.path.join(work, name)
    os.makedirs(home)
    if codex_arguments is not None:
        fake_codex(home, FAKE_CODEX, codex_arguments)
    if claude:
        claude_live(METERLY, home)
    return home


def start(home, *arguments):
    return subprocess.Popen([METERLY, "--status-bar", *arguments], env=dict(os.environ, HOME=home),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open("/proc/%d/stat" % pid) as f:
        return f.read().split()[2] != "Z"


def main():
    with tempfile.TemporaryDirectory() as work:
        both = make_home(work, "both", [], claude=True)
        bar = start(both)
        line = bar.stdout.readline()
        typed = subprocess.run(["jq", "-e", '(.text|type) == "string" and (.tooltip|type) == "string" and '
                                '(.class|type) == "string" and (.percentage|type) == "number" and '
                                '(keys == ["class", "percentage", "text", "tooltip"])'],
                               input=line, capture_output=True, text=True)
        check(typed.returncode == 0, "a Waybar line with its four keys and their types: %r" % line)
        fields = subprocess.run(["jq", "-r", '.text, .class, .percentage'], input=line, capture_output=True,
                                text=True).stdout.split("\n")
        check(fields[:3] == ["ChatGPT 75% \u00b7 Claude 70%", "ok", "70"],
              "each live provider's five-hour fuel, ok, the lowest: %r" % fields[:3])
        tooltip = subprocess.run(["jq", "-r", ".tooltip"], input=line, capture_output=True, text=True).stdout
        check("weekly 40%" in tooltip and "weekly 50%" in tooltip and "resets" in tooltip,
              "the tooltip has the weekly windows and the resets: %r" % tooltip)
        # Closed while it waits for the next refresh.
        began = time.monotonic()
        bar.stdout.close()
        status = exit_status(bar, 5)
        check(status == 0 and time.monotonic() - began < 1.5,
              "the reader goes away: status 0 within a second (%s after %.2f s)" % (status, time.monotonic() - began))
        check(bar.stderr.read() == "", "and nothing on standard error")

        text = start(both, "--format", "text")
        check(text.stdout.readline() == "ChatGPT 75% \u00b7 Claude 70%\n", "--format text: the same text, plain")
        text.kill()
        text.wait()

        empty = make_home(work, "empty")
        none = start(empty)
        line = none.stdout.readline()
        check(subprocess.run(["jq", "-e", '.text == "Meterly" and .class == "none" and (has("percentage") | not)'],
                             input=line, capture_output=True, text=True).returncode == 0,
              "no live provider: class none and no percentage: %r" % line)
        none.kill()
        none.wait()

        # Closed while a slow Codex read runs: the read's processes go too.
        pid_file = os.path.join(work, "codex.pid")
        slow = make_home(work, "slow", ["--delay-ms", "20000", "--pid-file", pid_file])
        bar = start(slow)
        for _ in range(100):
            if os.path.exists(pid_file) and open(pid_file).read().strip():
                break
            time.sleep(0.05)
        pid = int(open(pid_file).read())
        began = time.monotonic()
        bar.stdout.close()
        status = exit_status(bar, 5)
        check(status == 0 and time.monotonic() - began < 1.5,
              "closed during a read: status 0 within a second (%s after %.2f s)" % (status, time.monotonic() - began))
        time.sleep(0.2)
        check(not alive(pid), "and the Codex child is gone")

        # Claude Code installed but its /usage never loads (the probe gives up
        # after half a minute): ChatGPT's figure comes at once all the same.
        hanging = make_home(work, "hanging", [])
        fake_codex(hanging, os.path.join(os.path.dirname(FAKE_CODEX), "fake_claude"), ["--loading-forever"],
                   command="claude")
        os.makedirs(os.path.join(hanging, ".claude"))
        with open(os.path.join(hanging, ".claude/settings.json"), "w") as f:
            f.write("{}")
        began = time.monotonic()
        bar = start(hanging, "--format", "text")
        line = bar.stdout.readline()
        took = time.monotonic() - began
        check(line == "ChatGPT 75%\n" and took < 3,
              "a hanging Claude Code holds back no ChatGPT line (%r after %.1f s)" % (line, took))
        bar.stdout.close()
        check(exit_status(bar, 5) == 0, "and the bar ends when its reader goes")

        wrong = subprocess.run([METERLY, "--status-bar", "--format", "json"], capture_output=True, text=True,
                               env=dict(os.environ, HOME=empty))
        check(wrong.returncode == 1 and wrong.stderr == "meterly: --format takes waybar or text\n" and not wrong.stdout,
              "an unknown format: status 1 and one line saying which are known")
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
