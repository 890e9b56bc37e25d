#!/usr/bin/python3
"""The Preferences window as a person meets it, through AT-SPI: the tray
follows a change made by `meterly --preferences` within a second and a half
(a gauge's spoken value turns from "remaining" to "used"); the footer's
Preferences button opens the window; every control is named and Tab walks
them top to bottom; Space on a check box writes the file; a variable that
overrides a key is said beside it and its control cannot be changed.
Runs under Debian's python3, which has pyatspi.
Usage: preferences_test.py METERLY FAKE_CODEX"""
import json
import os
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility_test import rate_limits  # noqa: E402
from atspi import accessibility_bus, walk  # noqa: E402
from atspi import application as named_application  # noqa: E402
from testsession import check, exit_status, fake_codex, finish, processes_where  # noqa: E402
from xsession import Session, wait_for  # noqa: E402

CONTROLS = ["Figures", "Warn at", "Warn when the fuel runs dry before the reset", "Refresh every, in seconds",
            "Icon colour", "Hidden", "Show the counts behind a percentage", "Start at Login", "Accounts",
            "Provider", "Folder of the account to add", "Label of the account to add", "Add the account"]


def main():
    with tempfile.TemporaryDirectory() as work:
        session = Session(work)
        try:
            bus = accessibility_bus(session)
            check(bus is not None, "the accessibility bus is up")
            if bus is None:
                return finish()
            os.environ.update(DBUS_SESSION_BUS_ADDRESS=session.env["DBUS_SESSION_BUS_ADDRESS"],
                              DISPLAY=session.env["DISPLAY"], AT_SPI_BUS_ADDRESS=bus)
            import pyatspi

            home = os.path.join(work, "home")
            os.makedirs(home)
            fake_codex(home, FAKE_CODEX, ["--rate-limits", rate_limits(25)])
            settings = os.path.join(home, ".config/meterly/settings.json")
            session.tray("#202020")
            env = dict(session.env, HOME=home, LANG="C.UTF-8", TZ="UTC", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       METERLY_TRAY_THEME="dark")
            app = session.start([METERLY, "--show-popover"], env=env)

            def application():
                return named_application(pyatspi)

            def find(predicate):
                found = application()
                for node in walk(found) if found else []:
                    if predicate(node):
                        return node
                return None

            def showing(node):
                return node.getState().contains(pyatspi.STATE_SHOWING)

            def spoken(node):
                """A control's name as a reader says it: a combo box's is its label's (its own is its value)."""
                if node is None:
                    return None
                if node.getRole() == pyatspi.ROLE_COMBO_BOX:
                    for relation in node.getRelationSet():
                        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets():
                            return relation.getTarget(0).name.replace("&", "").rstrip(":")
                return node.name

            def gauge_says(figure):
                node = find(lambda n: n.getRole() == pyatspi.ROLE_PROGRESS_BAR and n.name == "ChatGPT fuel")
                return node is not None and ("Five hour " + figure) in node.description

            check(wait_for(lambda: gauge_says("75 percent remaining"), 20), "the gauge says the fuel remaining")
            began = time.monotonic()
            subprocess.run([METERLY, "--preferences", "display", "used"], env=dict(os.environ, HOME=home),
                           capture_output=True, check=True)
            followed = wait_for(lambda: gauge_says("25 percent used"), 5)
            took = time.monotonic() - began
            check(bool(followed) and took < 1.5,
                  "--preferences display used: the running tray says \"used\" %.1f s later" % took)

            button = find(lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Preferences" and showing(n))
            check(button is not None, "the popover's footer has a Preferences button")
            if button is None:
                return finish()
            button.queryAction().doAction(0)

            def window():
                return find(lambda n: n.getRole() == pyatspi.ROLE_DIALOG and n.name == "Meterly Preferences" and showing(n))
            frame = wait_for(window, 10)
            top = application()
            check(frame is not None, "it opens the window Meterly Preferences: %r"
                  % [(c.getRoleName(), c.name) for c in (top.getChildAtIndex(i) for i in range(top.childCount)) if c])
            if frame is None:
                return finish()
            focusable = [n for n in walk(frame) if n.getState().contains(pyatspi.STATE_FOCUSABLE) and showing(n)
                         and n.getRoleName() not in ("list item", "menu item", "label")]
            unnamed = [n.getRoleName() for n in focusable if not spoken(n)]
            check(not unnamed, "every control is named: %r" % unnamed)
            roles = {spoken(n): n.getRoleName() for n in focusable}
            check(roles.get("Show the counts behind a percentage") == "check box"
                  and roles.get("Refresh every, in seconds") == "spin button" and roles.get("Figures") == "combo box",
                  "each with its role: %r" % roles)

            def in_combo_box(node):
                parent = node.parent
                while parent is not None and parent != frame:
                    if parent.getRole() == pyatspi.ROLE_COMBO_BOX:
                        return True
                    parent = parent.parent
                return False

            def focused_name():
                # The innermost focused node, but not inside a combo box: Qt 6.8
                # also marks the current item of a closed combo box's list focused.
                inner = None
                for node in walk(frame):
                    if node.getState().contains(pyatspi.STATE_FOCUSED) and not in_combo_box(node):
                        inner = node
                return spoken(inner)
            wait_for(lambda: focused_name() is not None, 5)
            order = [focused_name()]
            for _ in range(len(CONTROLS) + 2):
                session.x("xdotool", "key", "Tab")
                time.sleep(0.25)
                order.append(focused_name())
            # The overridden icon colour cannot be changed, so Tab passes it by;
            # so does Remove, with no account to remove.
            expected = [name for name in CONTROLS if name != "Icon colour"]
            start = order.index(expected[0]) if expected[0] in order else 0
            check(order[start:start + len(expected)] == expected, "Tab walks them top to bottom: %r" % order)
            note = find(lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name == "set by METERLY_TRAY_THEME" and showing(n))
            colour = find(lambda n: n.getRole() == pyatspi.ROLE_COMBO_BOX and spoken(n) == "Icon colour")
            check(note is not None and colour is not None and not colour.getState().contains(pyatspi.STATE_ENABLED),
                  "METERLY_TRAY_THEME overrides the icon colour: said, and the control is off")

            for _ in range(2 * len(CONTROLS)):
                if focused_name() == "Show the counts behind a percentage":
                    break
                session.x("xdotool", "key", "Tab")
                time.sleep(0.2)
            session.x("xdotool", "key", "space")

            def counts():
                try:
                    with open(settings) as f:
                        return json.load(f).get("counts")
                except (OSError, ValueError):
                    return None
            check(wait_for(lambda: counts() == "off", 5), "Space on the counts' check box writes counts off: %r"
                  % counts())
            check(json.load(open(settings)).get("display") == "used", "and keeps what was set before")
            session.x("xdotool", "key", "ctrl+q")
            app.terminate()
            check(exit_status(app, 5) is not None, "it ends")
        finally:
            session.close()
        left = processes_where("cmdline", work.encode())
        check(not left, "nothing the test started is left running: %r" % left)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
