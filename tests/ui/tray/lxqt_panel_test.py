#!/usr/bin/env python3
"""The tray application in LXQt's panel (lxqt-panel 1.2 with its packaged
default configuration, under openbox, as an LXQt session starts them): the
icon appears in the panel's status notifier area, its rings read by their
body on the light panel (the median inked pixel 3:1 or more), a click opens the
popover beside the icon and wholly inside the work area (off the panel), and
the right-click menu opens. Screenshots of the panel and the popover are kept
where METERLY_KEEP_SCREENSHOTS names a folder.
Usage: lxqt_panel_test.py METERLY FAKE_CODEX (exits 77, skipped, without lxqt-panel)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
if not shutil.which("lxqt-panel") or not shutil.which("openbox"):
    print("lxqt-panel or openbox is not installed")
    sys.exit(77)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, claude_live, exit_status, fake_codex, finish  # noqa: E402
from xsession import Session, contrast, luminance, wait_for  # noqa: E402


def panel_window(session):
    """The panel's window as (id, (x, y, width, height))."""
    for line in session.x("xwininfo", "-root", "-tree").splitlines():
        if '"LXQt Panel"' in line:
            size, origin = line.split()[-2], line.split()[-1]
            w, h = size.split("+")[0].split("x")
            x, y = origin.lstrip("+").split("+")
            return line.split()[0], (int(x), int(y), int(w), int(h))
    return None


def changed_box(before, after, panel):
    """Where the panel's pixels changed: the leftmost run of changed columns
    (the clock, further right, may tick meanwhile), as (x, y, w, h)."""
    x0, y0, w, h = panel
    columns = [x for x in range(x0, x0 + w)
               if any(before(x, y) != after(x, y) for y in range(y0, y0 + h))]
    if not columns:
        return None
    run = [columns[0]]
    for x in columns[1:]:
        if x - run[-1] > 4:
            break
        run.append(x)
    rows = [y for y in range(y0, y0 + h) if any(before(x, y) != after(x, y) for x in run)]
    return run[0], rows[0], run[-1] - run[0] + 1, rows[-1] - rows[0] + 1


def body_contrast(pixel, box, background):
    """The median contrast of the icon's inked pixels against the panel: those
    at least half as far from the panel's luminance as the darkest or lightest."""
    x, y, w, h = box
    pixels = [pixel(px, py) for py in range(y, y + h) for px in range(x, x + w)]
    base = luminance(background)
    far = max(abs(luminance(p) - base) for p in pixels)
    inked = sorted(contrast(p, background) for p in pixels if abs(luminance(p) - base) >= far / 2)
    return inked[len(inked) // 2] if inked else 1.0


def main():
    with tempfile.TemporaryDirectory() as work:
        home = os.path.join(work, "home")
        os.makedirs(home)
        fake_codex(home, FAKE_CODEX)
        claude_live(METERLY, home)
        session = Session(work)
        keep = os.environ.get("METERLY_KEEP_SCREENSHOTS")
        try:
            # An LXQt session reads the packaged defaults from /usr/share too.
            env = dict(session.env, HOME=home, XDG_CURRENT_DESKTOP="LXQt", XDG_CONFIG_DIRS="/etc/xdg:/usr/share")
            session.start(["openbox"], env=env)
            time.sleep(1)
            session.start(["lxqt-panel"], env=env)
            found = wait_for(lambda: panel_window(session), 20)
            check(found is not None, "LXQt's panel is up")
            if not found:
                return
            _, panel = found
            time.sleep(2)
            before = session.screenshot()
            background = before(panel[0] + panel[2] // 2, panel[1] + 2)
            check(contrast(background, (0xed, 0xec, 0xeb)) < 1.05, "the panel is LXQt's light default: %s" % (background,))

            app = session.start([METERLY], env=env)
            box = wait_for(lambda: changed_box(before, session.screenshot(), panel), 20)
            check(box is not None and box[2] <= 32 and box[3] <= 32, "the icon appears in the panel: %s" % (box,))
            if box is None:
                return
            time.sleep(2)  # both providers' rings drawn
            shot = session.screenshot()
            box = changed_box(before, shot, panel) or box
            ratio = body_contrast(shot, box, background)
            check(ratio >= 3, "the rings read by their body on the light panel: median inked pixel %.2f:1" % ratio)
            if keep:
                subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (panel[2], panel[3], panel[0], panel[1]),
                                os.path.join(keep, "lxqt-panel.png")], env=session.env)

            cx, cy = box[0] + box[2] // 2, box[1] + box[3] // 2
            session.click(cx, cy)
            shown = wait_for(session.popover, 10)
            check(shown is not None, "a click on the icon opens the popover")
            if shown:
                px, py, pw, ph = shown
                check(px >= 0 and px + pw <= 1024 and py >= 0 and py + ph <= panel[1],
                      "wholly inside the work area, off the panel at %d: %s" % (panel[1], shown))
                check(panel[1] - (py + ph) <= 16 and px <= cx <= px + pw,
                      "beside the icon: right above it (%s, icon at %d, %d)" % (shown, cx, cy))
                if keep:
                    subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (pw, ph, px, py),
                                    os.path.join(keep, "lxqt-popover.png")], env=session.env)
                session.x("xdotool", "key", "Escape")
                check(wait_for(lambda: session.popover() is None, 5), "Escape closes it")

            # The right click: the panel shows the icon's menu, a window of its own above the panel.
            def menus():
                ids = session.x("xdotool", "search", "--onlyvisible", "--class", "lxqt-panel").split()
                return [i for i in ids if i != found[0] and "Height:" in session.x("xwininfo", "-id", i)
                        and int(session.x("xwininfo", "-id", i).split("Height:")[1].split()[0]) > 60]
            session.x("xdotool", "mousemove", str(cx), str(cy), "click", "3")
            check(wait_for(menus, 10), "a right click opens the icon's menu")
            session.x("xdotool", "key", "Escape")
            check(wait_for(lambda: not menus(), 5), "Escape closes the menu")
            session.click(cx, cy)
            check(wait_for(session.popover, 10) is not None, "a click opens the popover again")
            session.x("xdotool", "key", "ctrl+q")
            check(exit_status(app, 20) == 0, "Ctrl+Q quits with status 0")
        finally:
            session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
