#!/usr/bin/env python3
"""The tray application in Xfce's panel (xfce4-panel 4.18 with its packaged
default configuration, under xfwm4, with xfconfd as a session starts it): the
icon is a StatusNotifierItem in the panel's notification area whichever starts
first (Meterly 10 s before the panel too), its rings light on the panel's dark
default (the rings' fill 7:1 or more: Meterly reads that the panel is dark),
and a click on it opens the popover. Screenshots of the panel are kept where
METERLY_KEEP_SCREENSHOTS names a folder.
Usage: xfce_panel_test.py METERLY FAKE_CODEX (exits 77, skipped, without xfce4-panel)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
XFCONFD = "/usr/lib/%s-linux-gnu/xfce4/xfconf/xfconfd" % os.uname().machine
if not shutil.which("xfce4-panel") or not shutil.which("xfwm4") or not os.path.exists(XFCONFD):
    print("xfce4-panel, xfwm4 or xfconfd is not installed")
    sys.exit(77)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, claude_live, exit_status, fake_codex, finish  # noqa: E402
from xsession import Session, contrast, luminance, wait_for  # noqa: E402


def panel_window(session):
    """The panel's frame as (x, y, width, height): the widest window of the panel's."""
    widest = None
    for line in session.x("xwininfo", "-root", "-tree").splitlines():
        if '"xfce4-panel"' in line and "+" in line:
            size, origin = line.split()[-2], line.split()[-1]
            w, h = (int(v) for v in size.split("+")[0].split("x"))
            x, y = (int(v) for v in origin.lstrip("+").split("+")[:2])
            if w > 200 and (widest is None or w > widest[2]):
                widest = (x, y, w, h)
    return widest


def registered_items(session):
    """The StatusNotifierItems the panel's watcher holds."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                            "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                            "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"],
                           env=session.env, capture_output=True, text=True).stdout
    return [line.split('"')[1] for line in reply.splitlines() if line.strip().startswith("string ")]


def changed_boxes(before, after, panel):
    """Where the panel's pixels changed: each run of changed columns as
    (x, y, w, h), left to right (the pager and the clock may change too)."""
    x0, y0, w, h = panel
    columns = [x for x in range(x0, x0 + w) if any(before(x, y) != after(x, y) for y in range(y0, y0 + h))]
    runs = []
    for x in columns:
        if runs and x - runs[-1][-1] <= 4:
            runs[-1].append(x)
        else:
            runs.append([x])
    boxes = []
    for run in runs:
        rows = [y for y in range(y0, y0 + h) if any(before(x, y) != after(x, y) for x in run)]
        boxes.append((run[0], rows[0], run[-1] - run[0] + 1, rows[-1] - rows[0] + 1))
    return boxes


def fill_contrast(pixel, box, background):
    """The rings' fill against the panel: the 90th percentile of the inked
    pixels' contrast (those at least half as far from the panel's luminance
    as the farthest); the tracks and the edges lie below it."""
    x, y, w, h = box
    pixels = [pixel(px, py) for py in range(y, y + h) for px in range(x, x + w)]
    base = luminance(background)
    far = max(abs(luminance(p) - base) for p in pixels)
    inked = sorted(contrast(p, background) for p in pixels if abs(luminance(p) - base) >= far / 2)
    return inked[int(len(inked) * 0.9)] if inked else 1.0


def run(work, name, meterly_first):
    home = os.path.join(work, name)
    os.makedirs(home)
    fake_codex(home, FAKE_CODEX)
    claude_live(METERLY, home)
    folder = os.path.join(work, name + "-session")
    os.makedirs(folder)
    session = Session(folder)
    keep = os.environ.get("METERLY_KEEP_SCREENSHOTS")
    order = "Meterly 10 s before the panel" if meterly_first else "the panel first"
    try:
        env = dict(session.env, HOME=home, XDG_CURRENT_DESKTOP="XFCE")
        # The session bus activates nothing: the settings daemon starts as a session would start it.
        session.start([XFCONFD], env=env)
        session.start(["xfwm4"], env=env)
        time.sleep(1)
        app = None
        if meterly_first:
            app = session.start([METERLY], env=env)
            time.sleep(10)
        before = None
        session.start(["xfce4-panel"], env=env)
        panel = wait_for(lambda: panel_window(session), 20)
        check(panel is not None, "%s: Xfce's panel is up" % order)
        if not panel:
            return
        if not meterly_first:
            time.sleep(2)
            before = session.screenshot()
            app = session.start([METERLY], env=env)
        items = wait_for(lambda: registered_items(session), 20)
        check(items and len(items) == 1, "%s: the icon is a StatusNotifierItem in the panel (%r)" % (order, items))
        time.sleep(3)  # both providers' rings drawn
        shot = session.screenshot()
        background = shot(panel[0] + panel[2] // 2, panel[1] + 2)
        check(luminance(background) < 0.1, "%s: the panel is Xfce's dark default: %s" % (order, background))
        if before is not None:
            # The icon: of what changed, an icon's size, the one inked most.
            boxes = [b for b in changed_boxes(before, shot, panel) if b[2] <= 40 and b[3] <= 32]
            box = max(boxes, key=lambda b: fill_contrast(shot, b, background)) if boxes else None
            check(box is not None, "the icon appears in the panel: %s" % (box,))
            if box:
                ratio = fill_contrast(shot, box, background)
                check(ratio >= 7, "the rings are light on the dark panel: their fill %.1f:1" % ratio)
                cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
                session.click(cx, cy)
                shown = wait_for(session.popover, 10)
                check(shown is not None, "a click on the icon opens the popover")
        if keep:
            subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (panel[2], panel[3], panel[0], panel[1]),
                            os.path.join(keep, "xfce-panel-%s.png" % name)], env=session.env)
        if session.popover() is None:
            # A second start opens the running one's popover, which takes Ctrl+Q.
            subprocess.run([METERLY, "--show-popover"], env=env, timeout=20, capture_output=True)
            check(wait_for(session.popover, 10) is not None, "%s: the popover opens" % order)
        session.x("xdotool", "key", "ctrl+q")
        check(exit_status(app, 20) == 0, "%s: Ctrl+Q quits with status 0" % order)
    finally:
        session.close()


def main():
    with tempfile.TemporaryDirectory() as work:
        run(work, "panel-first", meterly_first=False)
        run(work, "meterly-first", meterly_first=True)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
