#!/usr/bin/env python3
"""The tray application in real windows: Xvfb, a session bus of its own, a
real XEmbed tray (trayer), clicks and keys through xdotool, screenshots read
by pixel. With SNI_HOST, the StatusNotifierItem path instead: that watcher and
host on the bus, activating the item as a panel does.
Usage: tray_session_test.py METERLY FAKE_CODEX [SNI_HOST]"""
import os
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SNI_HOST = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
FAKE_PORTAL = os.path.join(os.path.dirname(FAKE_CODEX), "fake_portal")
LIGHT, DARK = (250, 250, 251), (28, 28, 31)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, claude_live, exit_status, failures, fake_codex  # noqa: E402
from xsession import Host, Session, brightness, wait_for  # noqa: E402


def status_notifier(session, app_env, work):
    host = Host(session, [SNI_HOST])
    check(host.line() == "ready", "the watcher and host are on the bus")
    log = open(os.path.join(work, "meterly.log"), "w")
    app = subprocess.Popen([METERLY], env=app_env, stdout=log, stderr=log)
    session.processes.append(app)
    registered = host.line()
    check(bool(registered) and registered.startswith("registered "), "the item registers with the watcher")
    if not registered:
        return
    # Two live providers: Qt hands the host square pixmaps (the two rings
    # share the square), with ink.
    def icon():
        answer = host.ask("icon") or ""
        sizes = [part.split(":") for part in answer.split()[1:]]
        return bool(sizes) and all(w == h and int(ink) > 100 for (w, h), ink in
                                   ((size.split("x"), ink) for size, ink in sizes))
    check(wait_for(icon), "the item's icon is two rings, square, with ink (%s)" % host.ask("icon"))

    session.x("xdotool", "mousemove", "800", "5")
    host.ask("activate 800 5")
    shown = wait_for(session.popover)
    check(shown is not None, "Activate opens the popover")
    if shown:
        px, py, pw, ph = shown
        check(0 <= px and px + pw <= 1024 and 0 <= py and py + ph <= 768, "the popover is inside the screen")
        check(px <= 800 <= px + pw and py >= 5, "the popover opens at the pointer, below it")
    host.ask("activate 800 5")
    check(wait_for(lambda: session.popover() is None, 3), "Activate again closes it")
    time.sleep(0.5)
    host.ask("activate 800 5")
    check(wait_for(session.popover) is not None, "and opens it again")
    host.ask("activate 800 5")
    check(wait_for(lambda: session.popover() is None, 3), "and closes it")
    # Show Gauges chosen in the menu the host draws (as GNOME Shell does): the
    # menu opened with the pointer on the icon, which then moved down the menu.
    session.x("xdotool", "mousemove", "700", "5")
    check(host.ask("menu-open") == "menu open", "the host opens the item's menu")
    session.x("xdotool", "mousemove", "760", "119")
    clicked = host.ask("menu-click Show Gauges") or ""
    check(clicked.startswith("clicked"), "the host chooses Show Gauges (%s)" % clicked)
    shown = wait_for(session.popover)
    check(shown is not None, "Show Gauges opens the popover")
    if shown:
        px, py, pw, ph = shown
        check(px <= 700 <= px + pw and 5 <= py < 60,
              "under the icon where the menu opened, not at the chosen item (%r)" % (shown,))
    session.x("xdotool", "key", "ctrl+q")
    status = exit_status(app, 20)
    check(status == 0, "Ctrl+Q quits with status 0 (got %s)" % status)


def late_host(session, app_env, work, xembed):
    """Meterly starts beside an XEmbed tray alone, or with no tray at all; a
    bar with a StatusNotifierItem host comes later: Meterly starts again and
    shows its icon there, as when the bar was first."""
    tray = session.tray("0x202020") if xembed else None
    where = "an XEmbed tray" if xembed else "no tray at all"
    log = open(os.path.join(work, "meterly-late-host-%s.log" % ("xembed" if xembed else "none")), "w+")
    app = session.start([METERLY], env=app_env, stdout=log, stderr=log)
    if xembed:
        check(wait_for(session.tray_icon, 15) is not None, "without a host the icon goes to the XEmbed tray")
    else:
        time.sleep(3)
        check(app.poll() is None, "with no tray at all it runs on")
    host = Host(session, [SNI_HOST])
    check(host.line() == "ready", "a host comes later")
    registered = host.line(20)
    check(bool(registered) and registered.startswith("registered "),
          "%s first: Meterly starts again and registers its item with the host (%s)" % (where, registered))
    check(exit_status(app, 10) == 0, "the first Meterly leaves with status 0")
    if xembed:
        check(wait_for(lambda: session.tray_icon() is None), "and its XEmbed icon is gone")
    log.seek(0)
    check("starting again to show the icon there" in log.read(), "it said why")
    # The one started again stays, and quits from its menu.
    time.sleep(1)
    host.ask("menu-open")
    check((host.ask("menu-click Quit Meterly") or "").startswith("clicked"), "its menu's Quit Meterly")
    check(wait_for(lambda: not session.x("pgrep", "-f", "^" + METERLY + "$").strip(), 10),
          "ends the Meterly started again")
    host.process.kill()
    if tray:
        tray.kill()


def host_goes(session, app_env, work):
    """Meterly's item on a host, an XEmbed tray beside it; the host goes:
    Meterly starts again and shows its icon in the XEmbed tray."""
    tray = session.tray("0x202020")
    host = Host(session, [SNI_HOST])
    check(host.line() == "ready", "a host and an XEmbed tray")
    log = open(os.path.join(work, "meterly-host-goes.log"), "w+")
    app = session.start([METERLY], env=app_env, stdout=log, stderr=log)
    registered = host.line(20)
    check(bool(registered) and registered.startswith("registered "), "the item is on the host (%s)" % registered)
    check(session.tray_icon() is None, "and not in the XEmbed tray")
    host.process.kill()
    host.process.wait()
    check(exit_status(app, 15) == 0, "the host gone, the first Meterly leaves with status 0")
    check(wait_for(session.tray_icon, 15) is not None, "the one started again shows its icon in the XEmbed tray")
    log.seek(0)
    check("starting again to show the icon in the XEmbed tray" in log.read(), "it said why")
    subprocess.run([METERLY, "--show-popover"], env=app_env, timeout=20, capture_output=True)
    check(wait_for(session.popover) is not None, "its popover opens")
    session.x("xdotool", "key", "ctrl+q")
    check(wait_for(lambda: not session.x("pgrep", "-f", "^" + METERLY + "$").strip(), 10),
          "and Ctrl+Q ends it")
    tray.kill()


def run():
    with tempfile.TemporaryDirectory() as work:
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(runtime, mode=0o700)
        # ChatGPT live through the fake Codex CLI; Claude live through a fresh cache.
        fake_codex(home, FAKE_CODEX)
        claude_live(METERLY, home)
        session = Session(work)
        try:
            # The desktop prefers dark: a dark popover and, on a panel that is
            # not GNOME's, light rings.
            portal = Host(session, [FAKE_PORTAL, "1", "1"])
            check(portal.line() == "ready", "the portal stand-in is on the bus")
            app_env = dict(session.env, HOME=home, XDG_RUNTIME_DIR=runtime)
            if SNI_HOST:
                late_host(session, app_env, work, xembed=True)
                late_host(session, app_env, work, xembed=False)
                host_goes(session, app_env, work)
                status_notifier(session, app_env, work)
                return
            dark_tray = session.tray("0x202020")
            time.sleep(0.5)
            log = open(os.path.join(work, "meterly.log"), "w")
            app = subprocess.Popen([METERLY], env=app_env, stdout=log, stderr=log)
            session.processes.append(app)

            icon = wait_for(session.tray_icon)
            check(icon is not None, "the icon appears in the tray")
            if icon is None:
                return
            # The rings are drawn light on the dark panel once the first refresh
            # is in. The tray may lay the icon out anew as it changes (on a busy
            # machine after the first look), so where it is is asked each time.
            def ringed():
                ix, iy, iw, ih = session.tray_icon() or icon
                pixel = session.screenshot()
                return sum(1 for dx in range(iw) for dy in range(ih) if brightness(pixel(ix + dx, iy + dy)) > 140)
            check(wait_for(lambda: ringed() > 20) , "the icon is legible on the dark panel")
            ix, iy, iw, ih = session.tray_icon() or icon
            cx, cy = ix + iw // 2, iy + ih // 2
            # Each refresh is recorded: both providers' windows are in the history.
            def recorded():
                out = subprocess.run([METERLY, "--history"], env=app_env, capture_output=True, text=True).stdout
                return sorted(set(line.split(",")[1] for line in out.splitlines()[1:]))
            check(wait_for(lambda: recorded() == ["chatgpt", "claude"]),
                  "the tray application records both providers: %r" % recorded())

            clicked_size = None  # the popover's size once a click opened it
            session.click(cx, cy)
            shown = wait_for(session.popover)
            check(shown is not None, "a click on the icon opens the popover")
            if shown:
                px, py, pw, ph = shown
                check(0 <= px and px + pw <= 1024 and 0 <= py and py + ph <= 768, "the popover is inside the screen")
                check(py >= iy + ih, "the popover hangs below the icon")
                check(wait_for(lambda: (session.popover() or (0, 0, 0, 0))[2] == 580),
                      "two live gauges: 580 wide (%s)" % (session.popover(),))
                clicked_size = session.popover()[2:]
                time.sleep(0.3)
                def corner():
                    px, py, pw, ph = session.popover()
                    return session.screenshot()(px + 3, py + 3)
                check(corner() == DARK, "the popover is dark when the desktop prefers dark: %s" % (corner(),))
                portal.ask("scheme 2")
                check(wait_for(lambda: corner() == LIGHT, 5), "and turns light at once when the scheme changes")
                # The desktop asks for high contrast, then no more: white, then as before.
                portal.ask("contrast 1")
                check(wait_for(lambda: corner() == (255, 255, 255), 5),
                      "high contrast: the popover on white at once: %s" % (corner(),))
                portal.ask("contrast 0")
                check(wait_for(lambda: corner() == LIGHT, 5), "and back when the desktop no longer asks")
                # The desktop's text made 1.5 times larger: the popover made
                # again at that size when it next opens.
                portal.ask("font Cantarell 16.5")
            session.click(cx, cy)
            check(wait_for(lambda: session.popover() is None, 3), "a second click on the icon closes it")
            time.sleep(0.5)
            session.click(cx, cy)
            check(wait_for(session.popover) is not None, "a third click opens it again")
            check(wait_for(lambda: (session.popover() or (0, 0, 0, 0))[2] == 870),
                  "at the desktop's text size: 1.5 times as wide (%s)" % (session.popover(),))
            portal.ask("font Cantarell 11")
            session.click(40, 740)
            check(wait_for(lambda: session.popover() is None, 3), "a click elsewhere closes it")

            second = subprocess.run([METERLY], env=app_env, capture_output=True, timeout=20)
            check(second.returncode == 0, "a second instance exits with 0")
            check(wait_for(session.popover) is not None, "and the first one shows its popover")
            session.x("xdotool", "key", "ctrl+q")
            status = exit_status(app, 20)
            check(status == 0, "Ctrl+Q quits with status 0 (got %s)" % status)

            # A light panel with nothing set (its pixels tell), and the popover without a click.
            dark_tray.kill()
            session.tray("0xf0f0f0")
            time.sleep(0.5)
            app = subprocess.Popen([METERLY, "--show-popover"], env=app_env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            session.processes.append(app)
            shown = wait_for(session.popover)
            check(shown is not None, "--show-popover opens the popover without a click")
            if shown:
                px, py, pw, ph = shown
                check(px + pw > 900 and 24 <= py < 100 and px >= 0,
                      "at the top right, under the tray's 24-pixel panel as after a click: %s" % (shown,))
                # Opened before the first refresh is over: the gauges arrive
                # while it is shown, and it grows to hold them.
                check(wait_for(lambda: (session.popover() or (0, 0, 0, 0))[2:] == clicked_size),
                      "as large as when opened later, with both gauges: %s" % (session.popover(),))
            # Closed with Escape, so that it does not cover the tray.
            session.x("xdotool", "key", "Escape")
            check(wait_for(lambda: session.popover() is None, 3), "Escape closes the popover")
            icon = wait_for(session.tray_icon)
            if icon:
                ix, iy, iw, ih = icon
                def inked():
                    pixel = session.screenshot()
                    return sum(1 for dx in range(iw) for dy in range(ih) if brightness(pixel(ix + dx, iy + dy)) < 110)
                check(wait_for(lambda: inked() > 20), "the icon is legible on the light panel, with nothing set")
                session.click(ix + iw // 2, iy + ih // 2)
                check(wait_for(session.popover) is not None, "a click opens the popover again")
            session.x("xdotool", "key", "ctrl+q")
            status = exit_status(app, 20)
            check(status == 0, "Ctrl+Q quits again with status 0")
        finally:
            session.close()
            if failures:
                with open(os.path.join(work, "meterly.log")) as f:
                    print("meterly's output:\n" + f.read())


def main():
    # Every road out of the session (an early return too) ends here, where
    # the failures decide the status.
    run()
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
