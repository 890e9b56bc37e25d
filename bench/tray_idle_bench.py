#!/usr/bin/env python3
"""The tray application's idle cost beside a bare Qt tray icon, in the same
X session (Xvfb, a bus of its own, trayer): resident memory after the popover
was opened and closed once, wake-ups (context switches of all threads) while
idle and closed, and how resident memory grows over CYCLES openings and
closings of the popover (a click on the icon, Escape; after 10 to warm up;
the least-squares slope per 100), beside the bare icon's plain pop-up of the
same size. Usage: tray_idle_bench.py METERLY BARE_TRAY FAKE_CODEX [SECONDS] [CYCLES]"""
import glob
import os
import subprocess
import sys
import tempfile
import time

METERLY, BARE, FAKE_CODEX = (os.path.abspath(a) for a in sys.argv[1:4])
SECONDS = float(sys.argv[4]) if len(sys.argv) > 4 else 30
CYCLES = int(sys.argv[5]) if len(sys.argv) > 5 else 1000


# Meterly's folders go under each run's own home, never the user's.
for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
    os.environ.pop(variable, None)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def switches(pid):
    """Context switches so far, per thread."""
    counts = {}
    for status in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(status) as f:
                counts[status] = sum(int(line.split()[1]) for line in f if "ctxt_switches" in line)
        except FileNotFoundError:
            pass
    return counts


def wakeups(before, after):
    # Threads that ended meanwhile drop out; new ones count from zero.
    return sum(count - before.get(thread, 0) for thread, count in after.items())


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
        if cycle >= 0 and cycle % 20 == 0:
            samples.append((cycle, rss_kib(pid)))
    return samples, opened, cycles


def main():
    with tempfile.TemporaryDirectory() as work:
        processes = []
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
        bus = subprocess.run(["dbus-daemon", "--session", "--print-address=1", "--print-pid=1", "--fork"],
                             capture_output=True, text=True, env=env).stdout.split()
        env["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
        try:
            processes.append(subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                               "request", "--height", "24"], env=env, stderr=subprocess.DEVNULL))
            time.sleep(0.5)
            home = os.path.join(work, "home")
            os.makedirs(os.path.join(home, ".local/bin"))
            codex = os.path.join(home, ".local/bin/codex")
            with open(codex, "w") as f:
                f.write('#!/bin/sh\nexec "%s" "$@"\n' % FAKE_CODEX)
            os.chmod(codex, 0o755)
            runtime = os.path.join(work, "runtime")
            os.makedirs(runtime, mode=0o700)
            app_env = dict(env, HOME=home, XDG_RUNTIME_DIR=runtime)
            bare = subprocess.Popen([BARE], env=app_env, stderr=subprocess.DEVNULL)
            processes.append(bare)
            time.sleep(1)
            meterly = subprocess.Popen([METERLY, "--show-popover"], env=app_env, stderr=subprocess.DEVNULL)
            processes.append(meterly)
            time.sleep(4)
            subprocess.run(["xdotool", "key", "Escape"], env=env)
            time.sleep(2)
            memory = {name: rss_kib(p.pid) for name, p in (("bare tray icon", bare), ("meterly", meterly))}
            before = {name: switches(p.pid) for name, p in (("bare tray icon", bare), ("meterly", meterly))}
            time.sleep(SECONDS)
            after = {name: switches(p.pid) for name, p in (("bare tray icon", bare), ("meterly", meterly))}
            print("%-16s %12s %22s" % ("", "RSS (MiB)", "wake-ups in %.0f s" % SECONDS))
            for name in memory:
                print("%-16s %12.1f %22d" % (name, memory[name] / 1024, wakeups(before[name], after[name])))
            print("meterly / bare: memory %.2fx" % (memory["meterly"] / memory["bare tray icon"]))
            status = 0 if memory["meterly"] <= 35 * 1024 else 1
            if status:
                print("over the goal of 35 MiB")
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
                if growth["meterly"][0] > 32:
                    print("popover cycles grow more than the goal of 32 KiB per 100")
                    status = 1
            return status
        finally:
            for process in reversed(processes):
                process.kill()
                process.wait()
            subprocess.run(["kill", bus[1]])


sys.exit(main())
