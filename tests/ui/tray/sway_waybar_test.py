#!/usr/bin/env python3
"""The tray application on Wayland, as on a sway desktop with waybar (and, made
to use X11, through sway's Xwayland): a
headless sway, waybar with its tray (the StatusNotifierItem host) and a
custom module running `meterly --status-bar`, started after Meterly. The icon is registered and
legible on the dark bar with nothing set; activated as the bar does it (the
item's Activate over D-Bus: headless sway has no pointer), the popover opens
fully on screen and below the bar, and closes on Escape (typed through the
virtual keyboard) and on a second activation; the custom module shows the
fuel in the colour its class asks for.
sway refuses to run as root: as root, the session runs as nobody.
Usage: sway_waybar_test.py METERLY FAKE_CODEX"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
for tool in ("sway", "waybar", "grim", "wtype", "dbus-daemon", "convert"):
    if not shutil.which(tool):
        print("%s is not installed" % tool)
        sys.exit(77)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from testsession import check, exit_status, finish  # noqa: E402
from xsession import SESSION_BUS_CONFIG, contrast, wait_for  # noqa: E402

WIDTH, HEIGHT, BAR = 1024, 768, 26
LOW = (0xe5, 0xa5, 0x0a)
# The five-hour window at 20 %: Waybar's class is "low".
RATE_LIMITS = json.dumps({"rateLimits": {
    "limitId": "codex",
    "primary": {"usedPercent": 80, "windowDurationMins": 300, "resetsAt": 4102444800},
    "secondary": {"usedPercent": 10, "windowDurationMins": 10080, "resetsAt": 4102531200}}})


class Desktop:
    def __init__(self, work):
        self.work = work
        self.processes = []
        self.uid = 65534 if os.geteuid() == 0 else os.geteuid()
        self.prefix = (["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.geteuid() == 0 else [])
        self.runtime = os.path.join(work, "run")
        self.home = os.path.join(work, "home")
        for folder, mode in ((self.runtime, 0o700), (self.home, 0o755)):
            os.makedirs(folder)
            os.chown(folder, self.uid, self.uid)
            os.chmod(folder, mode)
        self.env = {"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime, "PATH": "/usr/bin:/bin",
                    "LANG": "C.UTF-8"}
        # The user the desktop runs as reads its own copy of the bus configuration.
        bus_config = os.path.join(self.home, "session-bus.conf")
        shutil.copy(SESSION_BUS_CONFIG, bus_config)
        os.chmod(bus_config, 0o644)
        bus = subprocess.run(self.prefix + ["env", "-i"] + ["%s=%s" % kv for kv in self.env.items()]
                             + ["dbus-daemon", "--config-file=" + bus_config, "--print-address=1",
                                "--print-pid=1", "--fork"],
                             capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])

    def command(self, argv, **variables):
        environment = dict(self.env, **variables)
        return self.prefix + ["env", "-i"] + ["%s=%s" % kv for kv in environment.items()] + argv

    def start(self, argv, log=None, **variables):
        # A process group each: what it starts ends with it, and nothing else does.
        process = subprocess.Popen(self.command(argv, **variables), stdout=subprocess.DEVNULL,
                                   stderr=open(log, "w") if log else subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        return process

    def run(self, argv, **variables):
        return subprocess.run(self.command(argv, **variables), capture_output=True, text=True, timeout=30).stdout

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)
        return path

    def screenshot(self):
        self.run(["grim", os.path.join(self.runtime, "shot.png")], WAYLAND_DISPLAY="wayland-1")
        data = subprocess.run(["convert", os.path.join(self.runtime, "shot.png"), "-depth", "8", "rgb:-"],
                              capture_output=True, check=True).stdout
        return lambda x, y: tuple(data[(y * WIDTH + x) * 3:(y * WIDTH + x) * 3 + 3])

    def items(self):
        out = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                        "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                        "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"])
        return [word.strip('"') for word in out.split() if "/StatusNotifierItem" in word]

    def activate(self, item):
        service, _, path = item.partition("/")
        self.run(["dbus-send", "--session", "--print-reply", "--dest=" + service, "/" + path,
                  "org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0"])

    def popover(self):
        """The popover's rectangle in sway's tree, or None."""
        tree = self.run(["swaymsg", "-t", "get_tree"], SWAYSOCK=self.sway_socket())
        found = []

        def walk(node):
            properties = node.get("window_properties") or {}
            ours = node.get("app_id") == "meterly" or "meterly" in (str(properties.get("class", "")).lower(),
                                                                    str(properties.get("instance", "")).lower())
            if ours and node.get("visible", True):
                found.append(node["rect"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        if tree:
            walk(json.loads(tree))
        return found[0] if found else None

    def sway_socket(self):
        for name in os.listdir(self.runtime):
            if name.startswith("sway-ipc"):
                return os.path.join(self.runtime, name)
        return ""

    def close(self):
        # Asked to end first, so that Meterly ends what it started too.
        for process in reversed(self.processes):
            for signal, grace in ((15, 5), (9, None)):
                try:
                    os.killpg(process.pid, signal)
                except ProcessLookupError:
                    break
                try:
                    process.wait(grace)
                    break
                except subprocess.TimeoutExpired:
                    continue
        try:
            os.kill(self.bus_pid, 9)
        except ProcessLookupError:
            pass


def staged(work):
    """Meterly (its bin/, lib/meterly and share/meterly) and the fake Codex
    where the session's user can run them: the build may lie in a folder only
    root enters."""
    global METERLY, FAKE_CODEX
    if os.geteuid() != 0:
        return
    tree = os.path.dirname(os.path.dirname(METERLY))
    stage = os.path.join(work, "meterly")
    os.makedirs(os.path.join(stage, "bin"))
    shutil.copy2(METERLY, os.path.join(stage, "bin"))
    shutil.copytree(os.path.join(tree, "lib/meterly"), os.path.join(stage, "lib/meterly"))
    shutil.copytree(os.path.join(tree, "share/meterly"), os.path.join(stage, "share/meterly"))
    shutil.copy2(FAKE_CODEX, work)
    METERLY = os.path.join(stage, "bin", os.path.basename(METERLY))
    FAKE_CODEX = os.path.join(work, os.path.basename(FAKE_CODEX))
    subprocess.run(["chmod", "-R", "a+rX", stage, FAKE_CODEX], check=True)


def main():
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        staged(work)
        desktop = Desktop(work)
        try:
            launcher = os.path.join(desktop.home, ".local/bin/codex")
            os.makedirs(os.path.dirname(launcher))
            with open(launcher, "w") as f:
                f.write("#!/bin/sh\nexec %s --rate-limits '%s' \"$@\"\n" % (FAKE_CODEX, RATE_LIMITS))
            os.chmod(launcher, 0o755)
            subprocess.run(["chown", "-R", "%d:%d" % (desktop.uid, desktop.uid), desktop.home], check=True)

            sway = desktop.write("sway.conf", "output HEADLESS-1 resolution %dx%d\n" % (WIDTH, HEIGHT))
            waybar = desktop.write("waybar.json", json.dumps({
                "layer": "top", "position": "top", "height": BAR, "modules-right": ["custom/meterly", "tray"],
                "custom/meterly": {"exec": METERLY + " --status-bar", "return-type": "json", "format": "Quota {}"},
                "tray": {"spacing": 6}}))
            # A user's sheet that imports the packaged one, as many do. Waybar's
            # packaged style paints the tray blue; a dark bar's tray is usually see-through.
            style = desktop.write("style.css", '@import url("/etc/xdg/waybar/style.css");\n'
                                  "#tray { background-color: transparent; }\n"
                                  "#custom-meterly.low { color: #e5a50a; }\n"
                                  "#custom-meterly.critical { color: #e01b24; }\n")
            desktop.start(["sway", "-c", sway], os.path.join(work, "sway.log"), WLR_BACKENDS="headless",
                          WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
            check(wait_for(lambda: os.path.exists(os.path.join(desktop.runtime, "wayland-1"))
                           and desktop.sway_socket(), 15), "headless sway is up")
            wayland = {"WAYLAND_DISPLAY": "wayland-1", "SWAYSOCK": desktop.sway_socket()}
            # The bar starts after Meterly, as it may at login.
            app = desktop.start([METERLY], os.path.join(work, "meterly.log"), **wayland)
            time.sleep(2)
            desktop.start(["waybar", "-c", waybar, "-s", style], os.path.join(work, "waybar.log"), **wayland)
            check(wait_for(lambda: desktop.run(["dbus-send", "--session", "--print-reply",
                                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.NameHasOwner",
                                                "string:org.kde.StatusNotifierWatcher"]).find("true") >= 0, 15),
                  "waybar's tray watches for items")
            items = wait_for(desktop.items, 15)
            check(bool(items), "the icon is registered with the tray that came later: %r" % items)

            # The bar's right end holds the tray, the last module: panel colour and icon contrast there.
            figure, panel, low = 0, None, 0
            for _ in range(30):
                pixel = desktop.screenshot()
                region = [pixel(x, y) for y in range(2, BAR - 2) for x in range(WIDTH - 40, WIDTH)]
                counts = {}
                for colour in region:
                    counts[colour] = counts.get(colour, 0) + 1
                panel = max(counts, key=counts.get)
                ratios = sorted((contrast(colour, panel) for colour in region if colour != panel), reverse=True)
                top = ratios[:max(1, len(ratios) // 10)]
                figure = top[len(top) // 2] if ratios else 0
                low = sum(1 for y in range(0, BAR) for x in range(WIDTH // 2, WIDTH - 40)
                          if all(abs(a - b) <= 40 for a, b in zip(pixel(x, y), LOW)))
                if figure >= 7 and low >= 20:
                    break
                time.sleep(0.5)
            check(figure >= 7, "the rings contrast %.1f:1 with the bar %r (at least 7:1: the imported sheet says "
                  "the bar is dark)" % (figure, panel))
            check(low >= 20, "the custom module's text is in the low colour (%d pixels)" % low)

            item = items[0] if items else ""
            desktop.activate(item)
            rect = wait_for(desktop.popover)
            check(rect is not None and rect["x"] >= 0 and rect["y"] >= BAR and rect["x"] + rect["width"] <= WIDTH
                  and rect["y"] + rect["height"] <= HEIGHT,
                  "an activation opens the popover fully on screen, below the bar: %r" % rect)
            desktop.run(["wtype", "-k", "Escape"], **wayland)
            check(wait_for(lambda: desktop.popover() is None), "Escape closes it")
            # An activation right after a close is taken for the click that closed it.
            time.sleep(0.5)
            desktop.activate(item)
            check(wait_for(desktop.popover) is not None, "a new activation opens it again")
            desktop.activate(item)
            check(wait_for(lambda: desktop.popover() is None), "a second activation closes it")
            check(exit_status(app, 0.1) is None, "Meterly runs on")

            # Qt made to use X11 through Xwayland: the popover is a toplevel
            # the compositor places, off the bar, closed by Escape and by a
            # click elsewhere as on Wayland.
            app.kill()
            app.wait()
            display_file = os.path.join(desktop.runtime, "xwayland-display")
            desktop.run(["swaymsg", "exec", "echo $DISPLAY > " + display_file], SWAYSOCK=desktop.sway_socket())
            display = wait_for(lambda: os.path.exists(display_file) and open(display_file).read().strip(), 10)
            check(bool(display), "sway runs Xwayland (%r)" % display)
            xapp = desktop.start([METERLY], os.path.join(work, "meterly-xwayland.log"), QT_QPA_PLATFORM="xcb",
                                 DISPLAY=display or "", **wayland)
            items = wait_for(lambda: [i for i in desktop.items() if i != item], 20)
            check(bool(items), "the X11 Meterly registers its icon with the bar: %r" % items)
            xitem = items[0] if items else ""
            desktop.activate(xitem)
            rect = wait_for(desktop.popover)
            check(rect is not None and rect["y"] >= BAR and rect["y"] + rect["height"] <= HEIGHT,
                  "an activation opens the popover off the bar: %r" % rect)
            # The key through the X server, as to any X11 client there.
            time.sleep(0.5)
            desktop.run(["xdotool", "key", "Escape"], DISPLAY=display or "")
            check(wait_for(lambda: desktop.popover() is None), "Escape closes it")
            time.sleep(0.5)
            desktop.activate(xitem)
            rect = wait_for(desktop.popover)
            check(rect is not None, "a new activation opens it again")
            if rect:
                # A click on the desktop beside it.
                x = 10 if rect["x"] > 40 else WIDTH - 10
                for command in ("cursor set %d %d" % (x, HEIGHT - 10), "cursor press button1",
                                "cursor release button1"):
                    desktop.run(["swaymsg", "seat", "seat0"] + command.split(), SWAYSOCK=desktop.sway_socket())
                check(wait_for(lambda: desktop.popover() is None), "a click elsewhere closes it")
            check(exit_status(xapp, 0.1) is None, "the X11 Meterly runs on")
        finally:
            desktop.close()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
