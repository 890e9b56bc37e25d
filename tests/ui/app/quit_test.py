#!/usr/bin/env python3
"""Quit quits: in real windows (Xvfb, trayer), Ctrl+Q in the popover while a
Codex read hangs, and while the Claude usage probe waits on a Claude Code
that never finishes loading: the process is gone within half a second and no
child of it is left. Three runs each.
Usage: quit_test.py METERLY FAKE_CODEX FAKE_CLAUDE"""
import os
import sys
import tempfile
import time

METERLY, FAKE_CODEX, FAKE_CLAUDE = (os.path.abspath(path) for path in sys.argv[1:4])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, exit_status, fake_codex, finish, processes_where, processes_with_home  # noqa: E402
from xsession import Session, wait_for  # noqa: E402


def children(home, name):
    return sorted(set(processes_with_home(home)) & set(processes_where("cmdline", name.encode())))


def scenario(session, work, name, hanging_child, prepare):
    for run in range(3):
        home = os.path.join(work, "%s-%d" % (name, run))
        os.makedirs(home)
        prepare(home)
        app = session.start([METERLY], env=dict(session.env, HOME=home))
        try:
            quit_once(session, app, home, "%s, run %d" % (name, run + 1), hanging_child)
        finally:
            # One that did not quit would take the next run's start over.
            if app.poll() is None:
                app.kill()
                app.wait()


def quit_once(session, app, home, what, hanging_child):
    check(bool(wait_for(lambda: children(home, hanging_child), 15)), what + ": the read is under way")
    icon = wait_for(session.tray_icon)
    if icon is None:
        check(False, what + ": the icon is in the tray")
        return
    x, y, w, h = icon
    session.click(x + w // 2, y + h // 2)
    popover = wait_for(session.popover_window)
    if popover is None:
        check(False, what + ": the popover opens")
        return
    # A key sent before the pop-up holds the keyboard goes to the window below
    # it; a busy machine can take a while between the two.
    if not wait_for(lambda: session.has_keyboard(popover[0]), 10):
        check(False, what + ": the popover has the keyboard")
        return
    began = time.monotonic()
    session.x("xdotool", "key", "ctrl+q")
    status = exit_status(app, 5)
    took = time.monotonic() - began
    check(status == 0 and took <= 0.5, "%s: Ctrl+Q ends the process in %.2f s (status %s)" % (what, took, status))
    check(wait_for(lambda: not processes_with_home(home), 2),
          "%s: no child is left: %r" % (what, processes_with_home(home)))


def main():
    with tempfile.TemporaryDirectory() as work:
        session = Session(work)
        try:
            session.tray("0x202020")
            time.sleep(0.5)

            def hanging_codex(home):
                fake_codex(home, FAKE_CODEX, ["--silent", "--ignore-term"])

            def waiting_probe(home):
                os.makedirs(os.path.join(home, ".claude"))
                with open(os.path.join(home, ".claude/settings.json"), "w") as f:
                    f.write("{}")
                path = os.path.join(home, ".local/bin/claude")
                os.makedirs(os.path.dirname(path))
                with open(path, "w") as f:
                    f.write('#!/bin/sh\nexec "%s" --loading-forever --ignore-term "$@"\n' % FAKE_CLAUDE)
                os.chmod(path, 0o755)

            scenario(session, work, "a hanging Codex", "fake_codex", hanging_codex)
            scenario(session, work, "a waiting probe", "fake_claude", waiting_probe)
        finally:
            session.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
