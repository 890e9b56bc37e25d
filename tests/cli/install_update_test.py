#!/usr/bin/env python3
"""`meterly --install-update` end to end: an installation made with
`cmake --install` into a temporary prefix, a newer release built from the same
sources with another version, signed with meterly-sign and served over HTTPS
with a certificate only this test trusts. Tampering of every kind is refused
with the installation left byte for byte as it was; kill -9 at any moment
leaves a Meterly that runs, old or new.
Usage: install_update_test.py SOURCE_DIR BUILD_DIR WORK_DIR [RELEASE_BUILD_DIR]

RELEASE_BUILD_DIR, where the newer release is built (WORK_DIR/release-build
without it), may be shared by builds of these sources: it holds a Release
build of them whatever build runs the test. It is configured as BUILD_DIR was
(warnings as errors, a compiler launcher): with ccache and RELEASE_BUILD_DIR
beside a Release BUILD_DIR, only the file that holds the version compiles
anew."""
import hashlib
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
RELEASE_BUILD = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else os.path.join(WORK, "release-build")
NEW_VERSION = "9.9.9"

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from testsession import check, exit_status, failures, Handler, serve_https_and_http  # noqa: E402
from xsession import Session, wait_for  # noqa: E402


def run(argv, **options):
    return subprocess.run(argv, capture_output=True, text=True, **options)


def build_setting(name):
    """A setting of BUILD_DIR's configuration, or "" where it has none."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return ""


def tree_digest(root):
    """Every path under `root` with its bytes, mode or link target."""
    digest = hashlib.sha256()
    for folder, folders, files in os.walk(root):
        folders.sort()
        for name in sorted(folders + files):
            path = os.path.join(folder, name)
            digest.update(os.path.relpath(path, root).encode())
            if os.path.islink(path):
                digest.update(b"->" + os.readlink(path).encode())
            elif os.path.isfile(path):
                digest.update(str(os.stat(path).st_mode).encode())
                with open(path, "rb") as f:
                    digest.update(f.read())
    return digest.hexdigest()


def gui(prefix, env):
    home = tempfile.mkdtemp(dir=WORK)
    runtime = tempfile.mkdtemp(dir=WORK)
    # Xvfb and a session bus of its own, as a desktop session has.
    session = Session(home)
    genv = dict(env, DISPLAY=session.env["DISPLAY"], DBUS_SESSION_BUS_ADDRESS=session.env["DBUS_SESSION_BUS_ADDRESS"],
                HOME=home, XDG_RUNTIME_DIR=runtime)
    for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY"):
        genv.pop(name, None)

    def windows(name):
        ids = run(["xdotool", "search", "--onlyvisible", "--name", name], env=genv).stdout.split()
        return ids

    def geometry(window):
        values = {}
        for line in run(["xwininfo", "-id", window], env=genv).stdout.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def wait(predicate):
        return wait_for(predicate, 20)

    log_path = os.path.join(home, "meterly.log")
    log = open(log_path, "w")
    app = subprocess.Popen([os.path.join(prefix, "bin/meterly"), "--show-popover"], env=genv, stdout=log, stderr=log)
    try:
        popover = wait(lambda: windows("^Meterly$"))
        check(bool(popover), "the popover opens")
        if not popover:
            return
        x, y, width, height = geometry(popover[0])
        # The update button: the footer's second button from the right (20 x 20, 8 apart, 20 from the edges).
        button = (x + width - 20 - 20 - 8 - 10, y + height - 20 - 10)
        # It is enabled once the configuration is read; the first scheduled check waits a minute.
        time.sleep(1)
        run(["xdotool", "mousemove", str(button[0]), str(button[1]), "click", "1"], env=genv)
        dialog = wait(lambda: windows("^Meterly Update"))
        check(bool(dialog), "the update button opens the update dialog")
        check(not windows("^Meterly$"), "after closing the popover")
        if not dialog:
            return
        # Its own check first ("Checking for updates…" and Cancel, one line);
        # what it found is taller: a detail line, then "Install and Relaunch".
        check(bool(wait(lambda: geometry(dialog[0])[3] > 90)), "the dialog shows what its check found")
        run(["xdotool", "windowfocus", "--sync", dialog[0]], env=genv)
        time.sleep(0.5)
        run(["xdotool", "key", "Return"], env=genv)
        status = exit_status(app, 60)
        check(status == 0, "the old release quits after installing (status %s)" % status)
        if status != 0:
            with open(log_path) as f:
                print(f.read()[-6000:])
        version = run([os.path.join(prefix, "bin/meterly"), "--version"]).stdout
        check(version == "Meterly %s\n" % NEW_VERSION, "the new release is installed: %r" % version)
        relaunched = wait(lambda: [p for p in run(["pgrep", "-f", os.path.join(prefix, "bin/meterly")]).stdout.split()])
        check(bool(relaunched), "and relaunched")
        for pid in relaunched or []:
            os.kill(int(pid), signal.SIGTERM)
    finally:
        if app.poll() is None:
            app.kill()
        session.close()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)


def main():
    os.makedirs(WORK, exist_ok=True)
    # The newer release: the same sources, another version (kept between runs).
    release_build = RELEASE_BUILD
    settings = ["-D%s=%s" % (name, build_setting(name))
                for name in ("METERLY_WERROR", "CMAKE_C_COMPILER_LAUNCHER", "CMAKE_CXX_COMPILER_LAUNCHER")
                if build_setting(name)]
    configure = run(["cmake", "-S", SOURCE, "-B", release_build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DMETERLY_TESTS=OFF", "-DMETERLY_BENCHMARKS=OFF", "-DMETERLY_VERSION=" + NEW_VERSION]
                    + settings)
    began = time.monotonic()
    build = run(["cmake", "--build", release_build, "-j2"],
                env=dict(os.environ, CCACHE_BASEDIR=os.environ.get("CCACHE_BASEDIR", SOURCE)))
    print("the newer release built in %.0f s" % (time.monotonic() - began))
    if configure.returncode or build.returncode:
        print(configure.stdout[-2000:], configure.stderr[-2000:], build.stdout[-2000:], build.stderr[-2000:])
        sys.exit("the newer release did not build")

    with tempfile.TemporaryDirectory(dir=WORK) as work:
        stage = os.path.join(work, "stage")
        run(["cmake", "--install", release_build, "--prefix", stage], check=True)
        archive_path = os.path.join(work, "meterly-%s-linux-x86_64.tar.gz" % NEW_VERSION)
        run(["tar", "-C", stage, "-czf", archive_path, "bin", "lib", "share"], check=True)
        with open(archive_path, "rb") as f:
            archive = f.read()

        sign = os.path.join(BUILD, "bin/meterly-sign")
        secret, other_secret = os.path.join(work, "secret"), os.path.join(work, "other")
        public_key = run([sign, "keygen", secret], check=True).stdout.strip()
        run([sign, "keygen", other_secret], check=True)
        check(oct(os.stat(secret).st_mode & 0o777) == "0o600", "meterly-sign keeps the secret key private")
        check(run([sign, "keygen", secret]).returncode == 1, "and never writes over a key")

        cert, base, plain_base, stop = serve_https_and_http(work)

        # Signed, but no gzip'd tar: it fails as it is unpacked.
        not_gzip_path = os.path.join(work, "not-gzip.tar.gz")
        with open(not_gzip_path, "wb") as f:
            f.write(b"not a gzip archive\n")

        def feed(path, secret_file=secret, length=None, signed_file=archive_path):
            signed = json.loads(run([sign, "feed", secret_file, signed_file, NEW_VERSION, "9.9", base + path,
                                     "Newer."], check=True).stdout)
            if length is not None:
                signed["length"] = length
            return json.dumps(signed).encode()

        tampered = bytearray(archive)
        tampered[len(tampered) // 2] ^= 0x01
        Handler.routes = {
            "/archive": lambda: (200, {}, archive),
            "/tampered": lambda: (200, {}, bytes(tampered)),
            "/to-http": lambda: (302, {"Location": plain_base + "/archive"}, b""),
            "/feed": lambda: (200, {}, feed("/archive")),
            "/feed-tampered": lambda: (200, {}, feed("/tampered")),
            "/feed-other-key": lambda: (200, {}, feed("/archive", other_secret)),
            "/feed-short": lambda: (200, {}, feed("/archive", length=len(archive) - 1)),
            "/feed-long": lambda: (200, {}, feed("/archive", length=len(archive) + 1)),
            "/feed-to-http": lambda: (200, {}, feed("/to-http")),
            "/feed-longest": lambda: (200, {}, feed("/archive", length=2 ** 64 - 1)),
            "/not-gzip": lambda: (200, {}, b"not a gzip archive\n"),
            "/feed-not-gzip": lambda: (200, {}, feed("/not-gzip", signed_file=not_gzip_path)),
        }

        # The installation as `cmake --install` lays it out, told where updates come from.
        pristine = os.path.join(work, "pristine")
        run(["cmake", "--install", BUILD, "--prefix", pristine], check=True)
        with open(os.path.join(pristine, "share/meterly/Info.json"), "w") as f:
            json.dump({"MeterlyUpdateFeedURL": base + "/feed", "MeterlyUpdatePublicKey": public_key}, f)
        old_version = run([os.path.join(pristine, "bin/meterly"), "--version"]).stdout.strip()
        check(old_version.startswith("Meterly ") and old_version != "Meterly " + NEW_VERSION,
              "the installed Meterly runs: %s" % old_version)

        def fresh(name, feed_path="/feed"):
            prefix = os.path.join(work, name)
            shutil.copytree(pristine, prefix, symlinks=True)
            with open(os.path.join(prefix, "share/meterly/Info.json"), "w") as f:
                json.dump({"MeterlyUpdateFeedURL": base + feed_path, "MeterlyUpdatePublicKey": public_key}, f)
            return prefix

        env = dict(os.environ, SSL_CERT_FILE=cert, HOME=work)
        for name, path, reason in [
            ("a tampered archive", "/feed-tampered", "signature is not valid"),
            ("a signature by another key", "/feed-other-key", "signature is not valid"),
            ("a feed that says less than the archive", "/feed-short", "larger than the feed says"),
            ("a feed that says more than the archive", "/feed-long", "length does not match"),
            ("an archive redirected to http", "/feed-to-http", "not HTTPS"),
            ("a feed that says the most a length can be", "/feed-longest", "length does not match"),
            # tar's first line says why, not its closing "Exiting with failure status…"; no empty
            # releases folder is left.
            ("a signed archive that is no gzip'd tar", "/feed-not-gzip",
             "could not be unpacked: gzip: stdin: not in gzip format"),
        ]:
            prefix = fresh("refused-" + path.strip("/"), path)
            before = tree_digest(prefix)
            result = run([os.path.join(prefix, "bin/meterly"), "--install-update"], env=env, timeout=120)
            check(result.returncode == 1 and reason in result.stderr and tree_digest(prefix) == before,
                  "%s is refused and nothing changes: %r" % (name, result.stderr.strip()))

        prefix = fresh("updated")
        result = run([os.path.join(prefix, "bin/meterly"), "--install-update"], env=env, timeout=120)
        check(result.returncode == 0 and result.stdout == "Installed Meterly 9.9: %s/bin/meterly\n" % prefix,
              "a newer signed release installs: %r %r" % (result.stdout, result.stderr))
        check(run([os.path.join(prefix, "bin/meterly"), "--version"]).stdout == "Meterly %s\n" % NEW_VERSION,
              "and the new meterly --version runs")
        check(os.readlink(os.path.join(prefix, "bin/meterly")) == "../lib/meterly/current/bin/meterly"
              and os.readlink(os.path.join(prefix, "lib/meterly/current")) == "releases/" + NEW_VERSION,
              "bin/meterly leads to the new release through lib/meterly/current")
        leftovers = [n for n in os.listdir(os.path.join(prefix, "lib/meterly")) if n.startswith("staging-")]
        check(not leftovers, "no download is left behind")
        again = run([os.path.join(prefix, "bin/meterly"), "--check-updater-configuration"], env=env)
        check(again.returncode == 1, "the new release reads its own Info.json (none configured in this build)")

        # Connecting Claude Code from an updated installation names the stable path.
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, ".claude"))
        with open(os.path.join(home, ".claude/settings.json"), "w") as f:
            f.write("{}")
        connect = run([os.path.join(prefix, "bin/meterly"), "--connect-claude"], env=dict(env, HOME=home))
        with open(os.path.join(home, ".claude/settings.json")) as f:
            command = json.load(f).get("statusLine", {}).get("command", "")
        check(connect.returncode == 0 and os.path.join(prefix, "bin/meterly") in command and "releases" not in command,
              "Claude Code's status line runs bin/meterly, not a release folder: %r" % command)

        # Through the popover's update button, in real windows: the found dialog,
        # Return for "Install and Relaunch", and the new release takes over.
        prefix = fresh("through-the-button")
        gui(prefix, env)

        # kill -9 at random moments: afterwards Meterly always runs, old or new.
        random.seed(7)
        seen = {}
        for trial in range(24):
            prefix = fresh("killed-%d" % trial)
            process = subprocess.Popen([os.path.join(prefix, "bin/meterly"), "--install-update"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(random.uniform(0, 1.2))
            process.send_signal(signal.SIGKILL)
            process.wait()
            version = run([os.path.join(prefix, "bin/meterly"), "--version"]).stdout.strip()
            seen[version] = seen.get(version, 0) + 1
            if version not in (old_version, "Meterly " + NEW_VERSION):
                check(False, "after kill -9 in trial %d Meterly runs: %r" % (trial, version))
            shutil.rmtree(prefix)
        check(set(seen) <= {old_version, "Meterly " + NEW_VERSION},
              "after kill -9 at random moments Meterly always runs, old or new: %s" % seen)
        stop()
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
