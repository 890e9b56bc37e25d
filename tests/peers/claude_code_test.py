#!/usr/bin/env python3
"""The real Claude Code, offline: the usage probe in four homes (fresh,
onboarded without a sign-in, an API key, a subscription sign-in against a local
stand-in of the messages API); then the status line end to end (connected with
a status line of the user's own, one prompt answered by the stand-in, the
bridge's cache and the connection check); then the tray's popover with that
Claude cache beside ChatGPT read through the real Codex CLI signed in against
a stand-in of its backend.
Usage: claude_code_test.py METERLY CLAUDE CODEX (exits 77, skipped, without CLAUDE)"""
import fcntl
import json
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

METERLY, CLAUDE, CODEX = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
if not os.path.exists(CLAUDE):
    print("Claude Code is not installed at " + CLAUDE)
    sys.exit(77)
CLAUDE, CODEX = os.path.realpath(CLAUDE), os.path.realpath(CODEX)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from standins import CodexBackend, MessagesAPI  # noqa: E402
from testsession import check, exit_status, failures, processes_with_home  # noqa: E402
from xsession import Session, wait_for  # noqa: E402

# Claude Code as the tests run it: nothing of its own reaching out.
QUIET = {"DISABLE_AUTOUPDATER": "1", "DISABLE_TELEMETRY": "1", "DISABLE_ERROR_REPORTING": "1",
         "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC": "1"}
API_KEY = "sk-ant-api03-meterly-test-key-0000000000000000000000000000"
OWN_LINE = "own-status-line-ok"


def make_home(work, name, claude_json=None):
    home = os.path.join(work, name)
    os.makedirs(os.path.join(home, ".local/bin"))
    os.symlink(CLAUDE, os.path.join(home, ".local/bin/claude"))
    if claude_json is not None:
        with open(os.path.join(home, ".claude.json"), "w") as f:
            json.dump(claude_json, f)
    env = dict(os.environ, HOME=home, **QUIET)
    for name in ("ANTHROPIC_API_KEY", "CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_BASE_URL"):
        env.pop(name, None)
    return home, env


def probe(home, env):
    """--claude-usage-probe under strace: (result line, framed screen, signals sent, seconds)."""
    trace = os.path.join(home, "trace")
    began = time.monotonic()
    # LeakSanitizer cannot run under ptrace (in the sanitizer build).
    result = subprocess.run(["strace", "-qq", "-o", trace, "-e", "trace=kill", "-e", "signal=none", METERLY,
                             "--claude-usage-probe"], env=dict(env, ASAN_OPTIONS="detect_leaks=0"),
                            capture_output=True, text=True, timeout=90)
    seconds = time.monotonic() - began
    with open(trace) as f:
        signals = re.findall(r"kill\(-?\d+, (SIGTERM|SIGKILL)\)", f.read())
    framed = re.fullmatch(r"---- screen ----\n(.*)\n----------------\n", result.stderr, re.S)
    return result.stdout, framed.group(1) if framed else None, signals, seconds


def clean_screen(screen):
    """No escape or control bytes left over, and nothing typed into the prompt."""
    if screen is None or re.search(r"[\x00-\x09\x0b-\x1f\x7f]", screen):
        return False
    prompts = [line for line in screen.split("\n") if line.lstrip().startswith("\u276f")]
    return all(line.strip() == "\u276f" for line in prompts) and not typed_usage(screen)


def typed_usage(screen):
    """"/usage" anywhere but in a link to the usage settings."""
    return re.search(r"(?<!settings)/usage", screen) is not None


def probes(work, messages):
    home, env = make_home(work, "fresh")
    out, screen, signals, seconds = probe(home, env)
    check(out.startswith("failed \u00b7 ") and seconds < 5, "a fresh home: failed within 5 s (%r)" % out)
    check(screen is not None and "Unable to connect to Anthropic services" in screen and clean_screen(screen),
          "its framed screen says why, cleanly: %r" % screen)
    # It exits by itself once it has said so; a busy machine may let the probe,
    # which ends the session as soon as it has read the failure, get there
    # first with SIGTERM, as it should. Never SIGKILL: SIGTERM is enough.
    check(signals in ([], ["SIGTERM"]),
          "and Claude Code exits by itself, or when asked to: %r after %.1f s" % (signals, seconds))

    home, env = make_home(work, "onboarded", {"hasCompletedOnboarding": True})
    out, screen, signals, seconds = probe(home, env)
    check(out.startswith("signInRequired \u00b7 "), "onboarded, not signed in: signInRequired (%r)" % out)
    check(clean_screen(screen) and "Not logged in" in screen, "the prompt's footer says so, nothing typed: %r"
          % screen)

    home, env = make_home(work, "api-key", {"hasCompletedOnboarding": True,
                                            "customApiKeyResponses": {"approved": [API_KEY[-20:]], "rejected": []}})
    out, screen, signals, seconds = probe(home, dict(env, ANTHROPIC_API_KEY=API_KEY))
    check(out.startswith("noPlanUsage \u00b7 ") and seconds < 36, "an API key: noPlanUsage (%r)" % out)
    check(clean_screen(screen) and "API Usage Billing" in screen, "billed by API, nothing typed: %r" % screen)

    # A fresh session has had no reply yet, and the usage endpoint is out of
    # reach offline: Claude Code has no limits to show.
    home, env = make_home(work, "subscription", {"hasCompletedOnboarding": True})
    out, screen, signals, seconds = probe(home, dict(env, CLAUDE_CODE_OAUTH_TOKEN="sk-ant-oat01-meterly-test",
                                                      ANTHROPIC_BASE_URL=messages.url))
    check(out.startswith("noPlanUsage \u00b7 "), "a subscription sign-in: noPlanUsage (%r)" % out)
    check(screen is not None and "No usage limits to show for this sign-in." in screen and not typed_usage(screen),
          "Claude Code says it has no limits to show: %r" % screen)
    time.sleep(0.5)
    for name in ("fresh", "onboarded", "api-key", "subscription"):
        left = processes_with_home(os.path.join(work, name))
        check(left == [], "no process of the %s home is left: %r" % (name, left))


class Terminal:
    """Claude Code on a pseudo-terminal of 120 x 50, as a person runs it."""

    def __init__(self, argv, cwd, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 120, 0, 0))
        self.output = b""

    def pump(self, seconds, until=None):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if until and until():
                return True
            if select.select([self.fd], [], [], 0.2)[0]:
                try:
                    self.output += os.read(self.fd, 65536)
                except OSError:
                    break
        return bool(until and until())

    def type(self, text):
        os.write(self.fd, text.encode())
        time.sleep(0.4)
        os.write(self.fd, b"\r")

    def status(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                return status
            self.pump(0.2)
        return None


def status_line(work, messages):
    project = os.path.join(work, "e2e", "project")
    home, env = make_home(work, "e2e", {"hasCompletedOnboarding": True,
                                        "projects": {project: {"hasTrustDialogAccepted": True}}})
    os.makedirs(project)
    os.makedirs(os.path.join(home, ".claude"))
    with open(os.path.join(home, ".claude/settings.json"), "w") as f:
        json.dump({"statusLine": {"type": "command", "command": "printf '%s'" % OWN_LINE}}, f)
    connected = subprocess.run([METERLY, "--connect-claude"], env=env, capture_output=True, text=True)
    check(connected.returncode == 0 and connected.stdout.startswith(
        "Connected. Your own status line still shows in Claude Code."), "connected: %r" % connected.stdout)

    env = dict(env, CLAUDE_CODE_OAUTH_TOKEN="sk-ant-oat01-meterly-test", ANTHROPIC_BASE_URL=messages.url,
               TERM="xterm-256color")
    claude = Terminal([os.path.join(home, ".local/bin/claude")], project, env)
    check(claude.pump(20, lambda: OWN_LINE.encode() in claude.output),
          "the user's own status line is on Claude Code's screen")
    claude.pump(2)
    claude.type("Say hello")
    cache_path = os.path.join(home, ".local/share/meterly/claude-usage.json")

    def cache():
        try:
            with open(cache_path) as f:
                value = json.load(f)
            return value if "fiveHour" in value else None
        except (OSError, ValueError):
            return None
    written = None
    end = time.monotonic() + 20
    while time.monotonic() < end and not written:
        claude.pump(0.5)
        written = cache()
    check(("POST", "/v1/messages?beta=true") in messages.requests, "the prompt went to the stand-in")
    check(written is not None
          and written["fiveHour"] == {"used_percentage": 42.0, "resets_at": float(messages.five_hour_reset)}
          and written["sevenDay"] == {"used_percentage": 17.0, "resets_at": float(messages.weekly_reset)},
          "the bridge wrote 42 %% and 17 %% used with the headers' resets: %r" % written)
    report = subprocess.run([METERLY, "--check-connections"], env=env, capture_output=True, text=True).stdout
    check("Claude: Claude Code \u00b7 status line\n" in report, "the connection check: %r" % report)
    claude.type("/exit")
    check(claude.status(10) == 0, "Claude Code leaves on /exit")
    return home, env


def second_account(work, home, env):
    """A second Claude Code config folder in the same home, signed in on a
    stand-in of its own: connected on its own, Claude Code run with
    CLAUDE_CONFIG_DIR feeds that account's cache, and both accounts show."""
    messages = MessagesAPI(five_hour=0.30, weekly=0.05)
    folder = os.path.join(home, ".claude-work")
    project = os.path.join(work, "e2e", "project")
    os.makedirs(folder)
    with open(os.path.join(folder, ".claude.json"), "w") as f:
        json.dump({"hasCompletedOnboarding": True, "projects": {project: {"hasTrustDialogAccepted": True}},
                   "oauthAccount": {"emailAddress": "bo@work.example"}}, f)
    with open(os.path.join(folder, "settings.json"), "w") as f:
        json.dump({"statusLine": {"type": "command", "command": "printf '%s'" % OWN_LINE}}, f)
    default_settings = open(os.path.join(home, ".claude/settings.json"), "rb").read()
    default_cache = os.path.join(home, ".local/share/meterly/claude-usage.json")
    default_written = open(default_cache, "rb").read()
    base = {k: v for k, v in env.items() if k not in ("CLAUDE_CODE_OAUTH_TOKEN", "ANTHROPIC_BASE_URL")}
    added = subprocess.run([METERLY, "--accounts", "add", "claude", folder], env=base, capture_output=True,
                           text=True)
    check(added.returncode == 0, "the folder is added: %r" % (added.stdout + added.stderr))
    connected = subprocess.run([METERLY, "--connect-claude", "--account", folder], env=base, capture_output=True,
                               text=True)
    check(connected.returncode == 0, "and connected: %r" % (connected.stdout + connected.stderr))
    check(open(os.path.join(home, ".claude/settings.json"), "rb").read() == default_settings,
          "the default folder's settings are untouched, byte for byte")

    claude = Terminal([os.path.join(home, ".local/bin/claude")], project,
                      dict(env, CLAUDE_CONFIG_DIR=folder, ANTHROPIC_BASE_URL=messages.url))
    check(claude.pump(20, lambda: OWN_LINE.encode() in claude.output), "its own status line shows")
    claude.pump(2)
    claude.type("Say hello")
    support = os.path.join(home, ".local/share/meterly")

    def account_cache():
        for name in os.listdir(support):
            if re.fullmatch(r"claude-usage-[0-9a-f]{16}\.json", name):
                try:
                    with open(os.path.join(support, name)) as f:
                        value = json.load(f)
                    return value if "fiveHour" in value else None
                except (OSError, ValueError):
                    return None
        return None
    written = None
    end = time.monotonic() + 20
    while time.monotonic() < end and not written:
        claude.pump(0.5)
        written = account_cache()
    check(written is not None and written["fiveHour"]["used_percentage"] == 30.0,
          "the account's own cache holds its 30 %% used: %r" % written)
    check(open(default_cache, "rb").read() == default_written, "and the default account's cache is as it was")
    claude.type("/exit")
    check(claude.status(10) == 0, "Claude Code leaves on /exit")
    status = subprocess.run([METERLY, "--status"], env=base, capture_output=True, text=True, timeout=90).stdout
    check("Claude: Claude Code \u00b7 status line \u00b7 five-hour 58% left" in status
          and "Claude bo@work.example: Claude Code \u00b7 status line \u00b7 five-hour 70% left" in status,
          "both accounts with their own figures, the second named by who it is: %r" % status)
    disconnected = subprocess.run([METERLY, "--disconnect-claude", "--account", folder], env=base,
                                  capture_output=True, text=True)
    check(disconnected.returncode == 0 and json.load(open(os.path.join(folder, "settings.json")))["statusLine"]
          == {"type": "command", "command": "printf '%s'" % OWN_LINE}, "disconnected, its own line restored")
    check(open(os.path.join(home, ".claude/settings.json"), "rb").read() == default_settings,
          "the default folder's settings still untouched")
    subprocess.run([METERLY, "--accounts", "remove", "claude", folder], env=base, capture_output=True)
    messages.stop()


def popover(work, home, env):
    """The tray application with both real paths: two live gauges."""
    backend = CodexBackend()
    try:
        os.symlink(CODEX, os.path.join(home, ".local/bin/codex"))
        backend.sign_in(home)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        session = Session(work)
        try:
            session.tray("0x202020")
            time.sleep(0.5)
            app_env = dict(session.env, HOME=home, XDG_RUNTIME_DIR=runtime, **QUIET)
            app = session.start([METERLY, "--show-popover"], env=app_env)
            shown = wait_for(lambda: (session.popover() or (0, 0, 0, 0))[2] == 580, 20)
            check(shown, "ChatGPT through Codex and Claude through its status line: two gauges, 580 wide (%s)"
                  % (session.popover(),))
            time.sleep(1)
            px, py, pw, ph = session.popover() or (0, 0, 1, 1)
            shot = os.path.join(work, "popover.png")
            subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (pw, ph, px, py), shot],
                           env=session.env)
            if os.environ.get("METERLY_KEEP_SCREENSHOT"):
                subprocess.run(["cp", shot, os.environ["METERLY_KEEP_SCREENSHOT"]])
            session.x("xdotool", "key", "ctrl+q")
            check(exit_status(app, 20) == 0, "and it quits")
        finally:
            session.close()
    finally:
        backend.stop()


def main():
    messages = MessagesAPI()
    with tempfile.TemporaryDirectory() as work:
        probes(work, messages)
        home, env = status_line(work, messages)
        second_account(work, home, env)
        popover(work, home, env)
    messages.stop()
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
