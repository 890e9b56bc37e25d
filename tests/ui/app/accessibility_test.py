#!/usr/bin/python3
"""What a screen reader gets, through AT-SPI, as a person who uses one meets
Meterly: Xvfb, a tray, the accessibility bus of at-spi2-core, and pyatspi
walking from the desktop (not only following events). With ChatGPT and Claude
live: the popover is a dialog of the application while open, each gauge a
progress bar with its label and the whole value text, the first gauge focused
at the opening, Tab and Shift+Tab walking the controls in reading order,
Return pressing a button (Refresh keeping the focus while it works, so that a
second Return never reaches Quit), a refresh that changes a figure telling the reader,
Escape closing; the tray menu's figure lines reached by the arrow keys and
Start at Login's checked state; Space on Quit Meterly ending it. Then with
Claude Code installed but its /usage never loading: ChatGPT's gauge is shown
and focused within 3 s all the same.
Runs under Debian's python3, which has pyatspi.
Usage: accessibility_test.py METERLY FAKE_CODEX"""
import os
import re
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from atspi import accessibility_bus, children, claude_status_line, rate_limits, walk  # noqa: E402
from atspi import application as named_application  # noqa: E402
from testsession import check, exit_status, fake_codex, finish, processes_where  # noqa: E402
from xsession import Session, wait_for  # noqa: E402

def main():
    with tempfile.TemporaryDirectory() as work:
        session = Session(work)
        try:
            bus = accessibility_bus(session)
            check(bus is not None, "the accessibility bus is up")
            if bus is None:
                return finish()
            # pyatspi reads its bus when it is imported.
            os.environ.update(DBUS_SESSION_BUS_ADDRESS=session.env["DBUS_SESSION_BUS_ADDRESS"],
                              DISPLAY=session.env["DISPLAY"], AT_SPI_BUS_ADDRESS=bus)
            import pyatspi
            from gi.repository import GLib

            home = os.path.join(work, "home")
            os.makedirs(home)
            wire = os.path.join(work, "wire.jsonl")
            fake_codex(home, FAKE_CODEX, ["--rate-limits", rate_limits(25), "--record", wire])
            claude_status_line(METERLY, home)
            session.tray("#202020")
            # Qt talks to the accessibility bus it finds on the session bus
            # (Qt 6.4 ignores AT_SPI_BUS_ADDRESS for its own connection).
            app = session.start([METERLY], env=dict(session.env, HOME=home, LANG="C.UTF-8", TZ="UTC",
                                                    QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
            icon = wait_for(session.tray_icon, 15)
            check(icon is not None, "the icon is in the tray")
            if icon is None:
                return finish()
            x, y, w, h = icon

            def application():
                return named_application(pyatspi)

            def showing(node):
                return node.getState().contains(pyatspi.STATE_SHOWING)

            def dialog():
                found = application()
                for child in children(found) if found else []:
                    if child is not None and child.getRole() == pyatspi.ROLE_DIALOG and child.name == "Meterly":
                        return child
                return None

            def focused():
                # The innermost: a menu holds the focus while its item has it.
                found = application()
                inner = None
                for node in walk(found) if found else []:
                    if node.getState().contains(pyatspi.STATE_FOCUSED):
                        inner = node
                return inner

            def focused_name():
                node = focused()
                return node.name if node is not None else None

            check(wait_for(application, 15) is not None, "the application is on the accessibility bus")
            check(dialog() is None, "no popover in the tree while it is closed")
            session.click(x + w // 2, y + h // 2)
            popover = wait_for(dialog)
            check(popover is not None, "the open popover is a dialog named Meterly, found walking from the desktop")
            if popover is None:
                return finish()

            # Both gauges, once Codex's first reading has landed (slower under ASan).
            def shown_gauges():
                found = [n for n in walk(popover) if n.getRole() == pyatspi.ROLE_PROGRESS_BAR and showing(n)]
                return found if len(found) == 2 else None
            gauges = wait_for(shown_gauges, 20) or []
            expected = [
                ("ChatGPT fuel", "Five hour 75 percent remaining. Weekly 40 percent remaining. "
                 "Five hour resets 1 January 2100 at 00:00. Weekly resets 2 January 2100 at 00:00"),
                ("Claude fuel", "Claude Code, status line. Five hour 70 percent remaining. Weekly 50 percent remaining. "
                 "Five hour resets 1 January 2100 at 00:00. Weekly resets 2 January 2100 at 00:00"),
            ]
            got = [(g.name, g.description) for g in gauges]
            check(got == expected, "each gauge a progress bar with its label and value: %r" % got)
            # What is hidden (the Claude card, the update line, a gauge's
            # unused labels) is not in the tree at all.
            hidden = [(n.getRoleName(), n.name) for n in walk(popover) if not showing(n)]
            check(not hidden, "every node of the popover is shown: %r" % hidden)
            values = [g.queryValue().currentValue for g in gauges]
            check(values == [75, 70], "and the leading window's number as its value: %r" % values)
            # Qt's bridge offers Increase and Decrease on anything with a value;
            # on a gauge they change nothing.
            if gauges:
                actions = gauges[0].queryAction()
                for i in range(actions.nActions):
                    if actions.getName(i) in ("Increase", "Decrease"):
                        actions.doAction(i)
                time.sleep(0.3)
                check(gauges[0].queryValue().currentValue == 75, "Increase and Decrease leave a gauge's value as it is")
            check(wait_for(lambda: focused_name() == "ChatGPT fuel"), "the first gauge has the focus at the opening "
                  "(%r)" % focused_name())
            buttons = {n.name: n for n in walk(popover) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and showing(n)}
            for name in ("Refresh", "Quit Meterly"):
                check(name in buttons and buttons[name].getState().contains(pyatspi.STATE_FOCUSABLE),
                      "%s is a focusable button: %r" % (name, sorted(buttons)))

            # Tab walks the controls in reading order and comes round again.
            order = [focused_name()]
            for _ in range(8):
                session.x("xdotool", "key", "Tab")
                time.sleep(0.3)
                order.append(focused_name())
                if order[-1] == order[0]:
                    break
            charts = [n for n in walk(popover) if n.name.endswith("usage history") and showing(n)]
            check(len(charts) == 2 and all(n.getRole() == pyatspi.ROLE_CHART for n in charts)
                  and all("Last 7 days" in n.description for n in charts),
                  "each chart is a chart with its sentence: %r" % [(n.getRoleName(), n.description) for n in charts])
            walked = ["ChatGPT fuel", "ChatGPT usage history", "Claude fuel", "Claude usage history", "Refresh"]
            check(order[:5] == walked and order[-2] == "Quit Meterly" and order[-1] == "ChatGPT fuel",
                  "Tab walks gauges, charts, Refresh, ... Quit and round again: %r" % order)
            session.x("xdotool", "key", "shift+Tab")
            check(wait_for(lambda: focused_name() == "Quit Meterly", 3), "Shift+Tab goes back: %r" % focused_name())

            # A refresh that changes a figure: pressed with Return on Refresh,
            # heard as a change of the gauge's description.
            heard = []

            def listen(event):
                if event.source is not None and event.source.name == "ChatGPT fuel":
                    heard.append(event.source.description)
            pyatspi.Registry.registerEventListener(listen, "object:property-change:accessible-description")
            fake_codex(home, FAKE_CODEX, ["--rate-limits", rate_limits(45), "--record", wire])
            while focused_name() != "Refresh":
                session.x("xdotool", "key", "shift+Tab")
                time.sleep(0.2)
            reads = open(wire).read().count("rateLimits/read")
            session.x("xdotool", "key", "Return")

            def changed():
                # Events arrive through GLib's loop, which nothing else runs here.
                context = GLib.MainContext.default()
                while context.pending():
                    context.iteration(False)
                return any("Five hour 55 percent remaining" in text for text in heard)
            check(wait_for(changed, 15), "Return on Refresh reads again, and the reader hears the new figure: %r"
                  % heard)
            check(open(wire).read().count("rateLimits/read") > reads, "the refresh asked Codex")
            pyatspi.Registry.deregisterEventListener(listen, "object:property-change:accessible-description")
            check(focused_name() == "Refresh", "and the focus stays on Refresh: %r" % focused_name())
            # Return twice at once: the second falls on Refresh while it is busy,
            # never on Quit.
            session.x("xdotool", "key", "Return", "Return")
            time.sleep(1)
            check(app.poll() is None and focused_name() == "Refresh",
                  "Return, Return on Refresh: still running, the focus still on it (%r)" % focused_name())

            # The keyboard's road to the icon's menu: Shift+F10 (or the Menu
            # key) in the popover opens it; Escape closes it again.
            def open_menu():
                found = application()
                for child in children(found) if found else []:
                    if child is not None and child.getRole() in (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU) and showing(child):
                        return child
                return None
            session.x("xdotool", "key", "shift+F10")
            check(wait_for(open_menu, 5) is not None, "Shift+F10 in the popover opens the icon's menu")
            session.x("xdotool", "key", "Escape")
            check(wait_for(lambda: open_menu() is None, 5), "and Escape closes it")
            if dialog() is None:
                session.click(x + w // 2, y + h // 2)
                wait_for(dialog)

            session.x("xdotool", "key", "Escape")
            check(wait_for(lambda: dialog() is None), "Escape closes it, and it leaves the tree")

            # The tray menu: its figure lines are items the arrow keys reach,
            # and Start at Login says whether it is checked.
            time.sleep(0.5)
            session.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")

            def menu():
                found = application()
                for child in children(found) if found else []:
                    if child is not None and child.getRole() in (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU):
                        return child
                return None
            opened = wait_for(menu)
            check(opened is not None, "the open menu is in the tree")
            if opened is not None:
                check(opened.name == "Meterly", "the menu is named: %r" % opened.name)
                nodes = [n for n in children(opened) if n is not None]
                items = [n for n in nodes if n.getRole() != pyatspi.ROLE_SEPARATOR]
                check(all(showing(n) for n in nodes), "nothing hidden in the menu's tree: %r"
                      % [n.name for n in nodes if not showing(n)])
                # Each named for the ear: no symbol a reader would spell out
                # (a time of day is said as one).
                check(not [n.name for n in items
                           if any(c in re.sub(r"\b\d{1,2}:\d{2}\b", "", n.name) for c in "\u00b7-:%\u2026")],
                      "the items' names hold no symbol to read aloud: %r" % [n.name for n in items])
                lines = [n for n in items if n.name.startswith(("ChatGPT, ", "Claude, "))]
                check(len(lines) == 4 and all(n.getState().contains(pyatspi.STATE_ENABLED) for n in lines),
                      "four figure lines, each enabled: %r" % [n.name for n in lines])
                check([n.name for n in lines][0].startswith("ChatGPT, five hour 55 percent left, resets "),
                      "a figure line as a reader says it: %r" % [n.name for n in lines][:1])
                session.x("xdotool", "key", "Down")
                check(wait_for(lambda: (focused_name() or "").startswith("ChatGPT, five hour 55 percent left"), 3),
                      "Down reaches the first figure line: %r" % focused_name())
                session.x("xdotool", "key", "Return")
                check(wait_for(dialog) is not None, "choosing a figure line shows the gauges")

            # Start at Login: chosen from the menu, and checked when it is opened again.
            def login_item():
                opened = menu()
                for n in children(opened) if opened else []:
                    if n is not None and n.name == "Start at Login":
                        return n
                return None
            for checked in (False, True):
                session.x("xdotool", "key", "Escape")
                wait_for(lambda: dialog() is None)
                time.sleep(0.5)
                session.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
                item = wait_for(login_item)
                check(item is not None and item.getRole() == pyatspi.ROLE_CHECK_BOX
                      and item.getState().contains(pyatspi.STATE_CHECKED) == checked,
                      "Start at Login is a check box, %s" % ("checked" if checked else "not checked"))
                if checked:
                    session.x("xdotool", "key", "Escape")
                    break
                session.x("xdotool", "key", "Up", "Up", "Return")
                wait_for(lambda: os.path.exists(os.path.join(home, ".config/autostart/meterly.desktop")))
            session.x("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
            wait_for(dialog)

            # Shift+Tab from the first gauge comes round to Quit; Space presses it.
            wait_for(lambda: focused_name() == "ChatGPT fuel")
            session.x("xdotool", "key", "shift+Tab")
            check(wait_for(lambda: focused_name() == "Quit Meterly", 3), "Shift+Tab from the first gauge: Quit")
            session.x("xdotool", "key", "space")
            check(exit_status(app, 5) == 0, "Space on Quit Meterly ends it")

            # A probe that never ends (the probe gives up after 30 s) holds
            # back neither ChatGPT's gauge nor the focus.
            waiting = os.path.join(work, "waiting")
            os.makedirs(os.path.join(waiting, ".claude"))
            with open(os.path.join(waiting, ".claude/settings.json"), "w") as f:
                f.write("{}")
            fake_codex(waiting, FAKE_CODEX, ["--rate-limits", rate_limits(25)])
            fake_codex(waiting, os.path.join(os.path.dirname(FAKE_CODEX), "fake_claude"), ["--loading-forever"],
                       command="claude")
            app = session.start([METERLY, "--show-popover"], env=dict(session.env, HOME=waiting, LANG="C.UTF-8",
                                                                       TZ="UTC", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
            began = time.monotonic()
            popover = wait_for(dialog, 15)
            check(popover is not None, "a waiting probe: the popover opens")
            focused_in_time = wait_for(lambda: focused_name() == "ChatGPT fuel", 15)
            took = time.monotonic() - began
            check(bool(focused_in_time) and took < 3,
                  "a waiting probe: ChatGPT's gauge has the focus %.1f s after the start (%r)" % (took, focused_name()))
            # The "Checking usage…" line it had at first has left the tree
            # with the gauges' coming.
            left_over = [(n.getRoleName(), n.name) for n in walk(popover) if not showing(n)]
            check(not left_over, "a waiting probe: what the gauges replaced left the tree: %r" % left_over)
            probing = [n for n in walk(popover) if n.getRole() == pyatspi.ROLE_PROGRESS_BAR and n.name == "Claude fuel"]
            check(not probing or "Checking usage" in probing[0].description,
                  "and Claude's is still checking: %r" % [n.description for n in probing])
            session.x("xdotool", "key", "ctrl+q")
            check(exit_status(app, 5) == 0, "a waiting probe: Ctrl+Q ends it")
        finally:
            session.close()
        # The accessibility bus's own dbus-daemon (its address is in the
        # session's runtime folder) goes with its launcher.
        left = processes_where("cmdline", work.encode())
        check(not left, "nothing the test started is left running: %r" % left)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
