"""A desktop session for the tests that need real windows: Xvfb, a session bus
of its own, helpers on that bus driven line by line, clicks and keys through
xdotool, and screenshots read by pixel."""
import os
import signal
import select
import subprocess
import time

# A bus configuration of the tests' own: no service of the machine's is ever activated.
SESSION_BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session-bus.conf")


def wait_for(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


class Session:
    def __init__(self, work, screen="1024x768x24"):
        self.work = work
        self.processes = []
        self.groups = set()  # the processes that lead a group of their own
        read, write = os.pipe()
        self.start(["Xvfb", "-displayfd", str(write), "-screen", "0", screen, "-nolisten", "tcp"],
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
        # A runtime folder of the session's own: Meterly's single-instance
        # socket lives there, so sessions running side by side never meet.
        runtime = os.path.join(work, "xdg-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        self.env["XDG_RUNTIME_DIR"] = runtime
        bus = subprocess.run(["dbus-daemon", "--config-file=" + SESSION_BUS_CONFIG, "--print-address=1",
                              "--print-pid=1", "--fork"],
                             capture_output=True, text=True, check=True, env=self.env).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        self.bus_pid = int(bus[1])

    def start(self, argv, **options):
        """Starts `argv` in a process group of its own, which close() ends whole: what it starts in turn (the
        accessibility bus launcher's dbus-daemon) goes with it."""
        options.setdefault("stdout", subprocess.DEVNULL)
        options.setdefault("stderr", subprocess.DEVNULL)
        options.setdefault("start_new_session", True)
        process = subprocess.Popen(argv, **options)
        self.processes.append(process)
        if options["start_new_session"]:
            self.groups.add(process.pid)
        return process

    def tray(self, tint):
        return self.start(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                           "--transparent", "true", "--alpha", "0", "--tint", tint, "--SetDockType", "true"],
                          env=self.env)

    def x(self, *argv):
        return subprocess.run(list(argv), capture_output=True, text=True, env=self.env).stdout

    def tray_icon(self):
        """The icon's window in the tray, as (x, y, width, height) on the screen:
        the one that is mapped (Qt makes the window anew when a tray comes, and
        the one it leaves may linger unmapped for a moment)."""
        for line in self.x("xwininfo", "-root", "-tree").splitlines():
            if "Meterly \u00b7 usage gauges" in line:
                if "Map State: IsViewable" not in self.x("xwininfo", "-id", line.split()[0]):
                    continue
                geometry = line.split()[-2]  # WxH+x+y relative
                absolute = line.split()[-1]  # +X+Y
                size = geometry.split("+")[0].split("x")
                x, y = absolute.lstrip("+").split("+")
                return int(x), int(y), int(size[0]), int(size[1])
        return None

    def popover(self):
        """The open popover's geometry, or None."""
        found = self.popover_window()
        return found[1] if found else None

    def popover_window(self):
        """The open popover as (window id, (x, y, width, height)), or None."""
        ids = self.x("xdotool", "search", "--onlyvisible", "--name", "^Meterly$").split()
        for window in ids:
            info = self.x("xwininfo", "-id", window)
            values = {}
            for line in info.splitlines():
                if ":" in line:
                    key, _, value = line.strip().partition(":")
                    values[key] = value.strip()
            if values.get("Map State") == "IsViewable" and "Width" in values:
                return int(window), (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                                     int(values["Width"]), int(values["Height"]))
        return None

    def has_keyboard(self, window):
        """Whether keys typed now reach the window: it holds the input focus
        (a pop-up takes it as it grabs the keyboard, a moment after it is
        mapped)."""
        focus = self.x("xdotool", "getwindowfocus", "-f").strip()
        return focus.isdigit() and int(focus) == window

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
            # Not yet reaped, its number cannot have been given to another.
            if process.pid in self.groups and process.returncode is None:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
            process.kill()
            process.wait()
        try:
            os.kill(self.bus_pid, 9)
        except ProcessLookupError:
            pass


def luminance(rgb):
    """WCAG relative luminance of an sRGB colour."""
    def channel(value):
        value /= 255
        return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """WCAG contrast ratio of two sRGB colours (1 to 21)."""
    la, lb = luminance(a) + 0.05, luminance(b) + 0.05
    return max(la, lb) / min(la, lb)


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
