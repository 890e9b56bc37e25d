#!/usr/bin/env python3
"""The popover on a small screen, in real windows: on a 480 x 300 Xvfb with
trayer, two live gauges (the fake Codex and a fresh Claude cache) would need
580 x 400. The popover stays inside the screen, its content scrolls, and the
footer stays on screen: its Quit button, clicked where it is drawn, quits.
With SCALE (1.5: the desktop's text and controls 1.5 times larger, through
QT_SCALE_FACTOR) the screen is as many times larger in pixels, and the same holds.
Usage: small_screen_test.py METERLY FAKE_CODEX [SCALE]"""
import os
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = (os.path.abspath(path) for path in sys.argv[1:3])
SCALE = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
WIDTH, HEIGHT = round(480 * SCALE), round(300 * SCALE)
OUT = os.getcwd()
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, claude_live, exit_status, fake_codex, finish  # noqa: E402
from xsession import Session, brightness, wait_for  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as work:
        session = Session(work, "%dx%dx24" % (WIDTH, HEIGHT))
        try:
            session.tray("0x202020")
            home = os.path.join(work, "home")
            os.makedirs(home)
            wire = os.path.join(work, "wire")
            fake_codex(home, FAKE_CODEX, ["--record", wire])
            claude_live(METERLY, home)
            env = dict(session.env, HOME=home)
            if SCALE != 1.0:
                env["QT_SCALE_FACTOR"] = str(SCALE)
            app = session.start([METERLY, "--show-popover"], env=env)
            # Both gauges in (Codex has been asked for its limits): the content is then at its tallest.
            def asked():
                try:
                    with open(wire) as f:
                        return "rateLimits" in f.read()
                except OSError:
                    return False
            check(wait_for(asked, 20), "Codex is read")
            time.sleep(1)
            popover = wait_for(lambda: (lambda p: p if p and abs(p[2] - 310 * SCALE) <= 1 else None)(session.popover()),
                               20)
            check(popover is not None, "the popover opens one gauge wide: %r" % (session.popover(),))
            if popover is None:
                return finish()
            x, y, w, h = popover
            check(x >= 0 and y >= 0 and x + w <= WIDTH and y + h <= HEIGHT,
                  "the popover is inside the %d x %d screen: %r" % (WIDTH, HEIGHT, popover))
            # The footer's Quit button: 20 x 20, its right and bottom edges 20 inside the popover's.
            shot = session.screenshot()
            subprocess.run(["cp", os.path.join(work, "screen.ppm"),
                            os.path.join(OUT, "small-screen%s.ppm" % ("" if SCALE == 1.0 else "-%g" % SCALE))])
            qx, qy = x + w - round(30 * SCALE), y + h - round(30 * SCALE)
            inked = sum(1 for dx in range(-7, 8) for dy in range(-7, 8)
                        if brightness(shot(qx + dx, qy + dy)) < 128)
            check(inked >= 8, "the Quit symbol is drawn where the footer puts it (%d dark pixels)" % inked)
            session.click(qx, qy)
            check(exit_status(app, 5) == 0, "Quit, clicked in the footer, quits")
        finally:
            session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
