#!/usr/bin/env python3
"""The real Copilot CLI against a local HTTPS stand-in of GitHub's API: what
`--check-connections` and `--status-bar` report of Copilot's monthly premium
requests with a live record, an unlimited plan, no token and the service
failing; then the tray's popover with ChatGPT (the fake Codex CLI), Claude (a
fresh cache) and Copilot (the real CLI): three gauges in a row, dark and light,
each screenshot kept beside the run (METERLY_KEEP_SCREENSHOTS names a folder).
The CLI unpacks itself into each home's cache (a few hundred MB, ten seconds);
the homes share one unpacked copy.
Usage: copilot_cli_test.py METERLY COPILOT FAKES (exits 77, skipped, without COPILOT)"""
import json
import os
import subprocess
import sys
import tempfile
import time

METERLY, COPILOT, FAKES = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
if not os.path.exists(COPILOT):
    print("the Copilot CLI is not installed at " + COPILOT)
    sys.exit(77)
COPILOT = os.path.realpath(COPILOT)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from standins import CopilotService  # noqa: E402
from testsession import check, claude_live, exit_status, fake_codex, finish, processes_with_home  # noqa: E402
from xsession import Host, Session, wait_for  # noqa: E402

# Nothing of the machine's own GitHub sign-in reaches the CLI.
for variable in ("GH_TOKEN", "GITHUB_TOKEN", "COPILOT_GITHUB_TOKEN", "GH_HOST", "COPILOT_GH_HOST"):
    os.environ.pop(variable, None)


class Home:
    def __init__(self, work, name, service, token=True, unpacked=None):
        self.path = os.path.join(work, name)
        os.makedirs(os.path.join(self.path, ".local/bin"))
        os.symlink(COPILOT, os.path.join(self.path, ".local/bin/copilot"))
        if unpacked:
            os.makedirs(os.path.join(self.path, ".cache/copilot"))
            os.symlink(unpacked, os.path.join(self.path, ".cache/copilot/pkg"))
        self.env = dict(os.environ, HOME=self.path, **service.environment(token))

    def check_connections(self):
        result = subprocess.run([METERLY, "--check-connections"], env=self.env, capture_output=True, text=True,
                                timeout=90)
        return result.stdout

    def status_bar(self):
        bar = subprocess.Popen([METERLY, "--status-bar"], env=self.env, stdout=subprocess.PIPE, text=True)
        line = bar.stdout.readline()
        bar.stdout.close()
        bar.wait(20)
        return json.loads(line)


def popover(work, home):
    """The tray application with three live providers, the desktop dark, then light."""
    fake_codex(home.path, os.path.join(FAKES, "fake_codex"))
    claude_live(METERLY, home.path)
    session = Session(work)
    try:
        portal = Host(session, [os.path.join(FAKES, "fake_portal"), "1", "1"])
        check(portal.line() == "ready", "the portal stand-in is on the bus")
        session.tray("0x202020")
        time.sleep(0.5)
        env = dict(home.env, **{k: session.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        app = session.start([METERLY, "--show-popover"], env=env)
        shown = wait_for(lambda: (session.popover() or (0, 0, 0, 0))[2] == 850, 30)
        check(shown, "ChatGPT, Claude and Copilot: three gauges in a row, 850 wide (%s)" % (session.popover(),))
        keep = os.environ.get("METERLY_KEEP_SCREENSHOTS")
        for appearance in ("dark", "light"):
            if appearance == "light":
                portal.ask("scheme 2")
            time.sleep(1)
            px, py, pw, ph = session.popover() or (0, 0, 1, 1)
            shot = os.path.join(work, "popover-three-%s.png" % appearance)
            subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (pw, ph, px, py), shot],
                           env=session.env)
            if keep:
                subprocess.run(["cp", shot, keep])
        icon = session.tray_icon()
        check(icon is not None and icon[2:] == (22, 22), "the icon: a 22-point square for three rings (%s)" % (icon,))
        session.x("xdotool", "key", "ctrl+q")
        check(exit_status(app, 20) == 0, "and it quits")
    finally:
        session.close()


def main():
    with tempfile.TemporaryDirectory() as work:
        service = CopilotService(work)
        # The first start unpacks the CLI; the other homes share what it unpacked.
        first = Home(work, "first", service)
        subprocess.run([COPILOT, "--version"], env=first.env, capture_output=True, timeout=120)
        unpacked = os.path.join(first.path, ".cache/copilot/pkg")
        check(os.path.isdir(unpacked), "the CLI unpacked itself into the home's cache")

        live = Home(work, "live", service, unpacked=unpacked)
        out = live.check_connections()
        check(out == "Installed providers: Copilot\nCopilot: Copilot CLI; monthly available: true\n",
              "live: --check-connections: %r" % out)
        left = processes_with_home(live.path)
        check(not left, "the CLI and whatever it started are gone once the read is over: %r" % left)
        logs = os.path.join(live.path, ".copilot/logs")
        written = os.listdir(logs) if os.path.isdir(logs) else []
        check(not written, "Meterly's reads leave no log of the CLI's behind: %r" % written)
        bar = live.status_bar()
        reset = time.strptime(service.reset[:10], "%Y-%m-%d")
        day = time.strftime("%b ", reset) + str(reset.tm_mday)
        check(bar.get("text") == "Copilot 41% monthly" and bar.get("class") == "ok" and bar.get("percentage") == 41
              and bar.get("tooltip", "").startswith("Copilot: monthly 41% · 123 of 300 left, resets " + day + "\n"),
              "live: --status-bar, the counts after the share: %r" % bar)

        # A record the service took ten minutes ago (the CLI answers from its
        # own for up to an hour): the figure says when it is from.
        service.taken = time.time() - 600
        cached = Home(work, "cached", service, unpacked=unpacked)
        bar = cached.status_bar()
        taken = time.strftime("%H:%M", time.localtime(service.taken))
        first_line = bar.get("tooltip", "").split("\n")[0]
        check(" · as of " in first_line and first_line.endswith(taken),
              "a record ten minutes old: as of %s: %r" % (taken, bar))
        service.taken = time.time() - 3600
        stale = Home(work, "stale", service, unpacked=unpacked).status_bar()
        check(stale.get("text") == "Meterly" and stale.get("class") == "none",
              "an hour old: stale, no figure shown as current: %r" % stale)
        service.taken = None

        service.mode = "unlimited"
        unlimited = Home(work, "unlimited", service, unpacked=unpacked)
        out = unlimited.check_connections()
        check(out.endswith("Copilot: Unlimited premium requests; monthly available: false\n"),
              "unlimited: no gauge: %r" % out)
        bar = unlimited.status_bar()
        check(bar.get("text") == "Meterly" and bar.get("tooltip") == "Copilot: Unlimited premium requests",
              "unlimited: --status-bar: %r" % bar)

        service.mode = "live"
        signed_out = Home(work, "signed-out", service, token=False, unpacked=unpacked)
        out = signed_out.check_connections()
        check(out.endswith("Copilot: Not signed in · run copilot login; monthly available: false\n"),
              "no token: says to sign in: %r" % out)

        service.mode = "failing"
        failing = Home(work, "failing", service, unpacked=unpacked)
        out = failing.check_connections()
        check(out.startswith("Installed providers: Copilot\nCopilot: Copilot unavailable · ")
              and "500" in out and "octo" not in out and out.endswith("; monthly available: false\n"),
              "the service failing: its reason, without the answer's body: %r" % out)
        bar = failing.status_bar()
        check(bar.get("class") == "none" and "500" in bar.get("tooltip", ""), "failing: --status-bar: %r" % bar)

        service.mode = "live"
        popover(work, Home(work, "three", service, unpacked=unpacked))
        service.stop()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
