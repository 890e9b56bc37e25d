#!/usr/bin/env python3
"""The tray application in real windows: Xvfb, a session bus of its own, a
real XEmbed tray (trayer), clicks and keys through xdotool, screenshots read
by pixel. With SNI_HOST, the StatusNotifierItem path instead: that watcher and
host on the bus, activating the item as a panel does.
Usage: tray_session_test.py METERLY FAKE_CODEX [SNI_HOST]"""
import os
import select
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SNI_HOST = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
FAKE_PORTAL = os.path.join(os.path.dirname(FAKE_CODEX), "fake_portal")
LIGHT, DARK = (250, 250, 251), (28, 28, 31)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, exit_status, failures  # noqa: E402


def wait_for(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


class Session:
    def __init__(self, work):
        self.work = work
        self.processes = []
        read, write = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                   pass_fds=(write,))
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise SystemExit("Xvfb did not start")
            number += chunk
        os.close(read)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"):
            self.env.pop(name, None)
        bus = subprocess.run(["dbus-daemon", "--session", "--print-address=1", "--print-pid=1", "--fork"],
                             capture_output=True, text=True, check=True, env=self.env).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])

    def start(self, argv, **options):
        options.setdefault("stdout", subprocess.DEVNULL)
        options.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, **options)
        self.processes.append(process)
        return process

    def tray(self, tint):
        return self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                           "--transparent", "true", "--alpha", "0", "--tint", tint, "--SetDockType", "true"],
                          env=self.env)

    def x(self, *argv):
        return subprocess.run(list(argv), capture_output=True, text=True, env=self.env).stdout

    def tray_icon(self):
        """The icon's window in the tray, as (x, y, width, height) on the screen."""
        for line in self.x("xwininfo", "-root", "-tree").splitlines():
            if "Meterly \u00b7 usage gauges" in line:
                geometry = line.split()[-2]  # WxH+x+y relative
                absolute = line.split()[-1]  # +X+Y
                size = geometry.split("+")[0].split("x")
                x, y = absolute.lstrip("+").split("+")
                return int(x), int(y), int(size[0]), int(size[1])
        return None

    def popover(self):
        """The open popover's geometry, or None."""
        ids = self.x("xdotool", "search", "--onlyvisible", "--name", "^Meterly$").split()
        for window in ids:
            info = self.x("xwininfo", "-id", window)
            values = {}
            for line in info.splitlines():
                if ":" in line:
                    key, _, value = line.strip().partition(":")
                    values[key] = value.strip()
            if values.get("Map State") == "IsViewable" and "Width" in values:
                return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                        int(values["Width"]), int(values["Height"]))
        return None

    def screenshot(self):
        path = os.path.join(self.work, "screen.ppm")
        subprocess.run(["import", "-window", "root", "-depth", "8", path], check=True, env=self.env)
        with open(path, "rb") as f:
            data = f.read()
        # P6 header: magic, width, height, maximum, then RGB bytes.
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            start = at
            while not data[at:at + 1].isspace():
                at += 1
            fields.append(data[start:at])
        width = int(fields[1])
        pixels = data[at + 1:]
        return lambda px, py: tuple(pixels[(py * width + px) * 3:(py * width + px) * 3 + 3])

    def click(self, px, py):
        self.x("xdotool", "mousemove", str(px), str(py), "click", "1")

    def close(self):
        for process in reversed(self.processes):
            process.kill()
            process.wait()
        try:
            os.kill(self.bus_pid, 9)
        except ProcessLookupError:
            pass


def brightness(rgb):
    return sum(rgb) / 3


class Host:
    """A helper on the bus (the tray host, the portal), driven line by line."""

    def __init__(self, session, argv):
        self.process = session.start(argv, env=session.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b""

    def line(self, seconds=10.0):
        end = time.monotonic() + seconds
        while b"\n" not in self.buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line.decode()

    def ask(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()
        return self.line()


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
    # Two live providers: the icon is 42 wide (Qt hands it to the host in
    # square pixmaps, the rings across the middle), with ink.
    def icon():
        answer = host.ask("icon") or ""
        sizes = dict(part.split(":") for part in answer.split()[1:])
        return sizes.get("42x42") and int(sizes["42x42"]) > 100
    check(wait_for(icon), "the item's icon is two pairs of rings")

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
    session.x("xdotool", "key", "ctrl+q")
    status = exit_status(app, 20)
    check(status == 0, "Ctrl+Q quits with status 0 (got %s)" % status)


def main():
    with tempfile.TemporaryDirectory() as work:
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(home, ".local/bin"))
        os.makedirs(runtime, mode=0o700)
        # ChatGPT live through the fake Codex CLI; Claude live through a fresh cache.
        codex = os.path.join(home, ".local/bin/codex")
        with open(codex, "w") as f:
            f.write('#!/bin/sh\nexec "%s" "$@"\n' % FAKE_CODEX)
        os.chmod(codex, 0o755)
        os.makedirs(os.path.join(home, ".claude"))
        with open(os.path.join(home, ".claude/settings.json"), "w") as f:
            f.write("{}")
        now = int(time.time())
        status_line = ('{"rate_limits": {"five_hour": {"used_percentage": 30, "resets_at": %d},'
                       ' "seven_day": {"used_percentage": 50, "resets_at": %d}}}') % (now + 3600, now + 86400)
        session = Session(work)
        try:
            # The desktop prefers dark: a dark popover and, on a panel that is
            # not GNOME's, light rings.
            portal = Host(session, [FAKE_PORTAL, "1", "1"])
            check(portal.line() == "ready", "the portal stand-in is on the bus")
            app_env = dict(session.env, HOME=home, XDG_RUNTIME_DIR=runtime)
            subprocess.run([METERLY, "--claude-statusline"], input=status_line, text=True, env=app_env,
                           check=True, capture_output=True)
            if SNI_HOST:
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
            ix, iy, iw, ih = icon
            cx, cy = ix + iw // 2, iy + ih // 2
            # The rings are drawn light on the dark panel once the first refresh is in.
            def ringed():
                pixel = session.screenshot()
                return sum(1 for dx in range(iw) for dy in range(ih) if brightness(pixel(ix + dx, iy + dy)) > 140)
            check(wait_for(lambda: ringed() > 20) , "the icon is legible on the dark panel")

            session.click(cx, cy)
            shown = wait_for(session.popover)
            check(shown is not None, "a click on the icon opens the popover")
            if shown:
                px, py, pw, ph = shown
                check(0 <= px and px + pw <= 1024 and 0 <= py and py + ph <= 768, "the popover is inside the screen")
                check(py >= iy + ih, "the popover hangs below the icon")
                check(wait_for(lambda: (session.popover() or (0, 0, 0, 0))[2] == 580),
                      "two live gauges: 580 wide (%s)" % (session.popover(),))
                time.sleep(0.3)
                def corner():
                    px, py, pw, ph = session.popover()
                    return session.screenshot()(px + 3, py + 3)
                check(corner() == DARK, "the popover is dark when the desktop prefers dark: %s" % (corner(),))
                portal.ask("scheme 2")
                check(wait_for(lambda: corner() == LIGHT, 5), "and turns light at once when the scheme changes")
            session.click(cx, cy)
            check(wait_for(lambda: session.popover() is None, 3), "a second click on the icon closes it")
            time.sleep(0.5)
            session.click(cx, cy)
            check(wait_for(session.popover) is not None, "a third click opens it again")
            session.click(300, 600)
            check(wait_for(lambda: session.popover() is None, 3), "a click elsewhere closes it")

            second = subprocess.run([METERLY], env=app_env, capture_output=True, timeout=20)
            check(second.returncode == 0, "a second instance exits with 0")
            check(wait_for(session.popover) is not None, "and the first one shows its popover")
            session.x("xdotool", "key", "ctrl+q")
            status = exit_status(app, 20)
            check(status == 0, "Ctrl+Q quits with status 0 (got %s)" % status)

            # A light panel, the user's setting, and the popover without a click.
            dark_tray.kill()
            session.tray("0xf0f0f0")
            time.sleep(0.5)
            light_env = dict(app_env, METERLY_TRAY_THEME="light")
            app = subprocess.Popen([METERLY, "--show-popover"], env=light_env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            session.processes.append(app)
            shown = wait_for(session.popover)
            check(shown is not None, "--show-popover opens the popover without a click")
            if shown:
                px, py, pw, ph = shown
                check(px + pw > 900 and py < 100 and px >= 0, "at the top right, where the tray is: %s" % (shown,))
            # Closed with Escape, so that it does not cover the tray.
            session.x("xdotool", "key", "Escape")
            check(wait_for(lambda: session.popover() is None, 3), "Escape closes the popover")
            icon = wait_for(session.tray_icon)
            if icon:
                ix, iy, iw, ih = icon
                def inked():
                    pixel = session.screenshot()
                    return sum(1 for dx in range(iw) for dy in range(ih) if brightness(pixel(ix + dx, iy + dy)) < 110)
                check(wait_for(lambda: inked() > 20), "the icon is legible on the light panel")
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
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
