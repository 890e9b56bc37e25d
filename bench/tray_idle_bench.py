#!/usr/bin/env python3
"""The tray application's idle cost beside a bare Qt tray icon, in the same
X session (Xvfb, a bus of its own, trayer): resident memory 6 s after the
start, and again after the popover was opened and closed once; context
switches (of every thread and child, counted by perf) per idle refresh over a
window holding two of the tray's minute refreshes, beside `--status-bar
--interval 60` doing the same store work; how much a tray whose Codex answers
every refresh with a line over 1 MiB grows over those refreshes; and how
resident memory grows over CYCLES openings and closings of the popover (a
click on the icon, Escape; after 10 to warm up; the least-squares slope per
100), beside the bare icon's plain pop-up of the same size.
Usage: tray_idle_bench.py METERLY BARE_TRAY FAKE_CODEX [WINDOW_SECONDS] [CYCLES]"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SESSION_BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/support/session-bus.conf")

METERLY, BARE, FAKE_CODEX = (os.path.abspath(a) for a in sys.argv[1:4])
WINDOW = float(sys.argv[4]) if len(sys.argv) > 4 else 125
CYCLES = int(sys.argv[5]) if len(sys.argv) > 5 else 1000
MEMORY_GOAL = 1.20  # times the bare icon's
SWITCHES_GOAL = 25  # per idle refresh
GROWTH_GOAL = 32  # KiB per 100 popover cycles
SOAK_GOAL = 4  # MiB of growth while Codex sends lines over 1 MiB
# The tray refreshes once a minute from its start: a window from 7 s to
# 7 s + WINDOW holds two refreshes when WINDOW is between 114 and 173.
REFRESHES = 2
WINDOW_START = 7.0


# Meterly's folders go under each run's own home, never the user's.
for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
    os.environ.pop(variable, None)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Counted:
    """A program run under `perf stat`, which counts the context switches of
    all its threads and children (threads that ended included), second by
    second; or run alone when there is no perf."""

    def __init__(self, argv, env, work, name):
        self.output = os.path.join(work, name + ".perf") if shutil.which("perf") else None
        prefix = (["perf", "stat", "-I", "1000", "-x", ",", "-e", "context-switches", "-o", self.output, "--"]
                  if self.output else [])
        self.process = subprocess.Popen(prefix + argv, env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.pid = self.process.pid
        if self.output:
            # The program itself is perf's one child.
            for _ in range(100):
                try:
                    with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                        children = f.read().split()
                except OSError:
                    children = []
                if children:
                    self.pid = int(children[0])
                    break
                time.sleep(0.02)

    def stop(self):
        """Ends the run; perf writes its last counts as the program ends."""
        if self.process.poll() is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def switches(self, start, end):
        """Context switches between `start` and `end` seconds after the start."""
        total = 0
        with open(self.output) as f:
            for line in f:
                fields = line.split(",")
                try:
                    at, count = float(fields[0]), int(fields[1])
                except (ValueError, IndexError):
                    continue  # comments, and seconds perf reports as not counted
                if start < at <= end:
                    total += count
        return total


def icon_centre(env, name):
    """The middle of the tray window named `name`, on the screen."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, env=env).stdout
    for line in tree.splitlines():
        if name in line:
            width, height = (int(v) for v in line.split()[-2].split("+")[0].split("x"))
            x, y = (int(v) for v in line.split()[-1].lstrip("+").split("+"))
            return x + width // 2, y + height // 2
    return None


def slope_per_100(samples):
    """Least-squares slope of (cycle, KiB) samples, in KiB per 100 cycles."""
    n = len(samples)
    mean_x = sum(x for x, _ in samples) / n
    mean_y = sum(y for _, y in samples) / n
    covariance = sum((x - mean_x) * (y - mean_y) for x, y in samples)
    variance = sum((x - mean_x) ** 2 for x, _ in samples)
    return 100 * covariance / variance


def visible(env, title):
    return bool(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               capture_output=True, text=True, env=env).stdout.strip())


def wait_until(predicate, seconds=2.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.03)
    return predicate()


def cycle_popover(env, pid, at, title, cycles):
    """RSS samples over `cycles` openings and closings, after 10 to warm up,
    and how many openings showed the window and how many there were."""
    samples, opened = [], 0
    for cycle in range(-10, cycles):
        subprocess.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "click", "1"], env=env)
        opened += cycle >= 0 and wait_until(lambda: visible(env, title))
        subprocess.run(["xdotool", "key", "Escape"], env=env)
        wait_until(lambda: not visible(env, title))
        # A click too soon after a close would count as the closing click's twin.
        time.sleep(0.3)
        if cycle >= 0 and (cycle % 20 == 0 or cycle == cycles - 1):
            samples.append((cycle, rss_kib(pid)))
    return samples, opened, cycles


def main():
    with tempfile.TemporaryDirectory() as work:
        processes, counted = [], []
        read, write = os.pipe()
        processes.append(subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                           "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL))
        os.close(write)
        display = b""
        while not display.endswith(b"\n"):
            display += os.read(read, 16)
        env = dict(os.environ, DISPLAY=":" + display.decode().strip())
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        bus = subprocess.run(["dbus-daemon", "--config-file=" + SESSION_BUS_CONFIG, "--print-address=1",
                              "--print-pid=1", "--fork"],
                             capture_output=True, text=True, env=env).stdout.split()
        env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]

        def home_with_codex(name, flags=""):
            home = os.path.join(work, name)
            os.makedirs(os.path.join(home, ".local/bin"))
            codex = os.path.join(home, ".local/bin/codex")
            with open(codex, "w") as f:
                f.write('#!/bin/sh\nexec "%s" %s "$@"\n' % (FAKE_CODEX, flags))
            os.chmod(codex, 0o755)
            return home

        try:
            processes.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                               "request", "--height", "24"], env=env, stderr=subprocess.DEVNULL))
            time.sleep(0.5)
            runtime = os.path.join(work, "runtime")
            os.makedirs(runtime, mode=0o700)
            app_env = dict(env, HOME=home_with_codex("home"), XDG_RUNTIME_DIR=runtime)
            bare = Counted([BARE], app_env, work, "bare")
            counted.append(bare)
            time.sleep(1)
            meterly = Counted([METERLY], app_env, work, "meterly")
            counted.append(meterly)
            status_bar = Counted([METERLY, "--status-bar", "--interval", "60"],
                                 dict(env, HOME=home_with_codex("status-bar-home")), work, "status-bar")
            counted.append(status_bar)
            # A second tray (its own home and runtime folder) whose Codex answers
            # each refresh with a line over 1 MiB, which Meterly refuses.
            soak_runtime = os.path.join(work, "soak-runtime")
            os.makedirs(soak_runtime, mode=0o700)
            soak = Counted([METERLY], dict(env, HOME=home_with_codex("soak-home", "--huge-line"),
                                           XDG_RUNTIME_DIR=soak_runtime), work, "soak")
            counted.append(soak)
            began = time.monotonic()
            time.sleep(6)
            memory = {"bare tray icon": rss_kib(bare.pid), "meterly": rss_kib(meterly.pid)}
            soak_start = rss_kib(soak.pid)
            status = 0

            time.sleep(max(0.0, WINDOW_START + WINDOW - (time.monotonic() - began)) + 1.5)
            soak_growth = (rss_kib(soak.pid) - soak_start) / 1024
            soak.stop()
            print("tray whose Codex sends a line over 1 MiB at every refresh: %+.1f MiB over %d such refreshes "
                  "(goal <= +%d MiB)" % (soak_growth, REFRESHES, SOAK_GOAL))
            if soak_growth > SOAK_GOAL:
                print("  over the goal")
                status = 1
            if meterly.output:
                for run in (meterly, status_bar):
                    run.stop()
                figures = {name: run.switches(WINDOW_START, WINDOW_START + WINDOW) / REFRESHES
                           for name, run in (("meterly", meterly), ("--status-bar --interval 60", status_bar))}
                print("%-28s %24s" % ("", "switches per idle refresh"))
                for name, value in figures.items():
                    print("%-28s %24.1f" % (name, value))
                print("meterly per idle refresh: %.1f, %.2fx --status-bar (goal <= %d)"
                      % (figures["meterly"], figures["meterly"] / max(figures["--status-bar --interval 60"], 1),
                         SWITCHES_GOAL))
                if figures["meterly"] > SWITCHES_GOAL:
                    print("  over the goal")
                    status = 1
            else:
                print("perf is not installed: no context-switch figures")
                status = 1

            # The same once its popover has been opened and closed: its text
            # (fonts, shaping) and widgets stay.
            if meterly.process.poll() is None:
                meterly.stop()
            meterly = Counted([METERLY], app_env, work, "meterly-opened")
            counted.append(meterly)
            time.sleep(5)
            at = icon_centre(env, "Meterly \u00b7 usage gauges")
            if at is None:
                print("meterly: no icon in the tray")
                return 1
            subprocess.run(["xdotool", "mousemove", str(at[0]), str(at[1]), "click", "1"], env=env)
            wait_until(lambda: visible(env, "^Meterly$"), 5)
            time.sleep(1)
            subprocess.run(["xdotool", "key", "Escape"], env=env)
            time.sleep(2)
            memory["meterly, popover opened once"] = rss_kib(meterly.pid)
            print("%-28s %10s %18s" % ("", "RSS (MiB)", "/ bare tray icon"))
            for name, kib in memory.items():
                print("%-28s %10.1f %17.2fx" % (name, kib / 1024, kib / memory["bare tray icon"]))
            ratio = memory["meterly"] / memory["bare tray icon"]
            print("meterly 6 s after start / bare tray icon: memory %.2fx (goal <= %.2fx)" % (ratio, MEMORY_GOAL))
            if ratio > MEMORY_GOAL:
                print("  over the goal")
                status = 1

            if CYCLES:
                growth = {}
                for name, process, title, window in (
                        ("bare tray icon", bare, "bare tray icon", "^bare popup$"),
                        ("meterly", meterly, "Meterly \u00b7 usage gauges", "^Meterly$")):
                    at = icon_centre(env, title)
                    if at is None:
                        print("%s: no icon in the tray" % name)
                        return 1
                    samples, opened, tried = cycle_popover(env, process.pid, at, window, CYCLES)
                    if opened < tried:
                        print("%s: the pop-up opened %d times of %d" % (name, opened, tried))
                        status = 1
                    growth[name] = (slope_per_100(samples), samples[-1][1] - samples[0][1])
                print("%-16s %24s %18s" % ("", "KiB per 100 cycles", "over %d cycles" % CYCLES))
                for name, (slope, total) in growth.items():
                    print("%-16s %24.1f %14.0f KiB" % (name, slope, total))
                print("meterly: %.1f KiB per 100 popover cycles (goal <= %d)" % (growth["meterly"][0], GROWTH_GOAL))
                if growth["meterly"][0] > GROWTH_GOAL:
                    print("  over the goal")
                    status = 1
            return status
        finally:
            for run in counted:
                run.stop()
            for process in reversed(processes):
                process.kill()
                process.wait()
            subprocess.run(["kill", bus[1]])


sys.exit(main())
