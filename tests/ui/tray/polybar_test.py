#!/usr/bin/env python3
"""The tray application in polybar's tray (XEmbed) on its dark bar, as a user
meets it: the bar starts later and the icon appears in it, named; the rings contrast with the bar at least 3:1 with nothing set, a
click opens the popover below the icon, a second click, Escape and a click
elsewhere close it, and the right-click menu leads to the gauges, refreshes and quits.
Usage: polybar_test.py METERLY FAKE_CODEX"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
if not shutil.which("polybar"):
    print("polybar is not installed")
    sys.exit(77)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, exit_status, fake_codex, finish  # noqa: E402
from xsession import Session, contrast, wait_for  # noqa: E402

CONFIG = """[bar/meterly]
width = 100%
height = 24
background = #222222
foreground = #dfdfdf
modules-right = clock
tray-position = right

[module/clock]
type = internal/date
date = %H:%M
"""


def icon_contrast(pixel, x, y, w, h):
    """The panel is the commonest colour of the icon's place and a 2-pixel
    frame; the figure is the median contrast of the 10 % most contrasting
    icon pixels against it."""
    counts = {}
    for py in range(y - 2, y + h + 2):
        for px in range(x - 2, x + w + 2):
            colour = pixel(px, py)
            counts[colour] = counts.get(colour, 0) + 1
    panel = max(counts, key=counts.get)
    ratios = sorted((contrast(pixel(px, py), panel) for py in range(y, y + h) for px in range(x, x + w)),
                    reverse=True)
    top = ratios[:max(1, len(ratios) // 10)]
    return top[len(top) // 2], panel


def main():
    with tempfile.TemporaryDirectory() as work:
        session = Session(work)
        try:
            home = os.path.join(work, "home")
            os.makedirs(home)
            wire = os.path.join(work, "codex-wire")
            fake_codex(home, FAKE_CODEX, ["--record", wire])

            def reads():
                if not os.path.exists(wire):
                    return 0
                with open(wire) as f:
                    return f.read().count('"account/rateLimits/read"')
            config = os.path.join(work, "polybar.ini")
            with open(config, "w") as f:
                f.write(CONFIG)
            # The bar starts after Meterly, as a panel that comes later or restarts
            # (later than the ten seconds Meterly watches for the first placement).
            # Its autostart folder cannot be made (a file holds the name): Start
            # at Login fails and says so.
            os.makedirs(os.path.join(home, ".config"))
            with open(os.path.join(home, ".config/autostart"), "w") as f:
                f.write("in the way")
            log = open(os.path.join(work, "meterly.log"), "w+")
            app = session.start([METERLY], env=dict(session.env, HOME=home), stderr=log)
            time.sleep(11)
            session.start(["polybar", "-c", config, "meterly"], env=dict(session.env, HOME=home))
            icon = wait_for(session.tray_icon, 15)
            check(icon is not None, "the icon is in the tray that came later, named %r: %r"
                  % ("Meterly \u00b7 usage gauges", icon))
            if icon is None:
                return 1
            x, y, w, h = icon
            # Mid-grey until the bar around the icon has been read, then white.
            figure, panel = 0, None
            for _ in range(50):
                figure, panel = icon_contrast(session.screenshot(), x, y, w, h)
                if figure >= 8:
                    break
                time.sleep(0.2)
            check(figure >= 8, "the bar's pixels read, the rings contrast %.1f:1 with the bar %r (at least 3:1, "
                  "nothing set)" % (figure, panel))

            session.click(x + w // 2, y + h // 2)
            popover = wait_for(session.popover)
            check(popover is not None and popover[1] >= y + h and abs(popover[0] + popover[2] // 2 - (x + w // 2))
                  < popover[2], "a click opens the popover below the icon: %r" % (popover,))
            session.click(x + w // 2, y + h // 2)
            check(wait_for(lambda: session.popover() is None), "a second click closes it")
            session.click(x + w // 2, y + h // 2)
            wait_for(session.popover)
            session.x("xdotool", "key", "Escape")
            check(wait_for(lambda: session.popover() is None), "Escape closes it")
            session.click(x + w // 2, y + h // 2)
            wait_for(session.popover)
            session.click(200, 400)
            check(wait_for(lambda: session.popover() is None), "a click elsewhere closes it")

            # The menu: the keys reach its two figure lines (ChatGPT's windows)
            # first, then Show Gauges; the last item is Quit Meterly.
            time.sleep(0.5)
            session.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
            time.sleep(1)
            session.x("xdotool", "key", "Down", "Down", "Down", "Return")
            check(wait_for(session.popover) is not None, "the menu's Show Gauges opens the popover")
            session.x("xdotool", "key", "Escape")
            wait_for(lambda: session.popover() is None)
            time.sleep(0.5)
            before = reads()
            session.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
            time.sleep(1)
            session.x("xdotool", "key", "Down", "Down", "Down", "Down", "Return")
            check(wait_for(lambda: reads() > before) and session.popover() is None,
                  "the menu's Refresh reads Codex again")
            # Start at Login, just above Quit: first where it cannot be written,
            # then where it can.
            for blocked in (True, False):
                if not blocked:
                    os.remove(os.path.join(home, ".config/autostart"))
                time.sleep(0.5)
                session.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
                time.sleep(1)
                session.x("xdotool", "key", "Up", "Up", "Return")
                entry = os.path.join(home, ".config/autostart/meterly.desktop")
                if blocked:
                    def said():
                        log.seek(0)
                        return "meterly: Meterly could not start at login: " in log.read()
                    check(wait_for(said), "a Start at Login that failed says why")
                else:
                    check(wait_for(lambda: os.path.exists(entry)), "Start at Login writes the autostart entry")
            time.sleep(0.5)
            session.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
            time.sleep(1)
            session.x("xdotool", "key", "Up", "Return")
            check(exit_status(app, 5) == 0, "the menu's Quit Meterly ends it")
        finally:
            session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
