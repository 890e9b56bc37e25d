#!/usr/bin/env python3
"""Low-fuel notifications from the tray application, against a notification
service of the test's own on a private session bus: each level once per
window, again in the next window, none while the service is absent, none with
METERLY_NOTIFY=off.
Usage: notifications_test.py METERLY FAKE_CODEX"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
FAKE_NOTIFICATIONS = os.path.join(os.path.dirname(FAKE_CODEX), "fake_notifications")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, clock_text, exit_status, failures  # noqa: E402
from xsession import Host, Session, wait_for  # noqa: E402


class Home:
    """A home whose Codex CLI (the fake) reports the five-hour window written
    to limits.json, and counts its runs."""

    def __init__(self, work):
        self.path = os.path.join(work, "home")
        os.makedirs(os.path.join(self.path, ".local/bin"))
        self.runs = os.path.join(self.path, "runs")
        codex = os.path.join(self.path, ".local/bin/codex")
        self.hold = os.path.join(self.path, "hold")
        # While the file "hold" exists, Codex keeps the refresh waiting.
        with open(codex, "w") as f:
            f.write('#!/bin/sh\necho run >> "%s"\nwhile [ -e "%s" ]; do sleep 0.1; done\n'
                    'exec "%s" --rate-limits "$(cat "%s/limits.json")" "$@"\n'
                    % (self.runs, self.hold, FAKE_CODEX, self.path))
        os.chmod(codex, 0o755)

    def limits(self, used, resets_in):
        """Writes the window and returns its reset (epoch seconds)."""
        window = {"usedPercent": used, "windowDurationMins": 300, "resetsAt": int(time.time()) + resets_in}
        with open(os.path.join(self.path, "limits.json"), "w") as f:
            json.dump({"rateLimits": {"limitId": "codex", "primary": window, "secondary": None}}, f)
        return window["resetsAt"]

    def run_count(self):
        try:
            with open(self.runs) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0


def notifications(service, seconds, expected=None):
    """The Notify calls the service records within `seconds`, or as soon as
    `expected` of them have come."""
    seen = []
    end = time.monotonic() + seconds
    while len(seen) != expected:
        line = service.line(max(0.0, end - time.monotonic()))
        if line is None:
            break
        seen.append(line)
    return seen


def main():
    with tempfile.TemporaryDirectory() as work:
        home = Home(work)
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        session = Session(work)
        log_path = os.path.join(work, "meterly.log")
        try:
            session.tray("0x202020")
            env = dict(session.env, HOME=home.path, XDG_RUNTIME_DIR=runtime)
            env.pop("METERLY_NOTIFY", None)

            def refresh():
                """A refresh as the user starts one (the popover opens), waited for."""
                before = home.run_count()
                subprocess.run([METERLY], env=env, capture_output=True, timeout=20)
                check(wait_for(lambda: home.run_count() > before), "the popover's refresh reads Codex")
                time.sleep(1.0)
                session.x("xdotool", "key", "Escape")
                wait_for(lambda: session.popover() is None, 3)

            # 20 % left while no notification service is on the bus. The icon
            # is drawn anew once the first refresh is in: its alerts have fallen
            # due by then, with no one to tell.
            home.limits(80, 600)
            open(home.hold, "w").close()
            log = open(log_path, "w")
            app = subprocess.Popen([METERLY], env=env, stdout=log, stderr=log)
            session.processes.append(app)
            check(wait_for(lambda: home.run_count() >= 1), "the first refresh reads Codex")
            icon = wait_for(session.tray_icon)
            check(icon is not None, "the icon appears in the tray")

            def drawing():
                pixel, (ix, iy, iw, ih) = session.screenshot(), icon
                return [pixel(ix + dx, iy + dy) for dx in range(iw) for dy in range(ih)]

            # The icon as drawn while Codex is held: once it has settled.
            waiting = None
            if icon:
                waiting = drawing()
                for _ in range(20):
                    time.sleep(0.5)
                    before, waiting = waiting, drawing()
                    if before == waiting:
                        break
            os.remove(home.hold)
            check(icon and wait_for(lambda: drawing() != waiting, 20), "the first refresh is in")
            service = Host(session, [FAKE_NOTIFICATIONS])
            check(service.line() == "ready", "the notification service comes on the bus")
            refresh()
            seen = notifications(service, 1.5)
            check(seen == [], "what fell due while there was no service is not told later: %r" % seen)

            # Down to 8 %: critical, told once. The reset is near: no pace warning.
            resets_at = home.limits(92, 600)
            refresh()
            seen = notifications(service, 10, 1)
            check(seen == ["notify Meterly\tChatGPT: 8%% of the five-hour fuel left\tResets at %s.\t2"
                           % clock_text(resets_at)],
                  "10 %%: one critical notification: %r" % seen)
            refresh()
            check(notifications(service, 1.5) == [], "and not again in the same window")

            # The next window: 25 % is told again, and at this pace it runs dry early.
            home.limits(80, 4 * 3600)
            refresh()
            seen = notifications(service, 10, 2)
            check(len(seen) == 2 and seen[0].startswith("notify Meterly\tChatGPT: 20% of the five-hour fuel left\t")
                  and seen[0].endswith("\t1") and "\tChatGPT runs dry at " in seen[1]
                  and re.search(r", 3 h 4\d min before the reset\t", seen[1]),
                  "a new window: 25 %% again, and the pace that runs dry: %r" % seen)

            session.x("xdotool", "key", "ctrl+q")
            if not wait_for(session.popover, 1):
                subprocess.run([METERLY], env=env, capture_output=True, timeout=20)
                wait_for(session.popover, 5)
                session.x("xdotool", "key", "ctrl+q")
            check(exit_status(app, 20) == 0, "the application quits")

            # Turned off: nothing, even at 8 % in a fresh start.
            home.limits(92, 600)
            off_env = dict(env, METERLY_NOTIFY="off")
            app = subprocess.Popen([METERLY], env=off_env, stdout=log, stderr=log)
            session.processes.append(app)
            before = home.run_count()
            check(wait_for(lambda: home.run_count() > before), "it reads Codex")
            check(notifications(service, 3) == [], "METERLY_NOTIFY=off: no notification")
        finally:
            session.close()
            if failures:
                with open(log_path) as f:
                    print("meterly's output:\n" + f.read())
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
