#!/usr/bin/env python3
"""`meterly --install-update` end to end beside `sha256sum` and `tar xzf` of
the same archive: a prefix laid out by `cmake --install`, told to update from
a feed served over HTTPS on this machine (its certificate trusted through
SSL_CERT_FILE), and a newer release (the same sources, another version) signed
with meterly-sign. Each run starts from a fresh copy of the prefix; the two
are timed in turn and the median of the paired ratios is printed.
Usage: install_bench.py SOURCE_DIR BUILD_DIR [RUNS]"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD = (os.path.abspath(a) for a in sys.argv[1:3])
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 15
NEW_VERSION = "9.9.9"
GOAL = 2.5

sys.path.insert(0, os.path.join(SOURCE, "tests/support"))
from testsession import Handler, serve_https_and_http  # noqa: E402


def run(argv, **options):
    return subprocess.run(argv, capture_output=True, text=True, **options)


def timed(argv, **options):
    began = time.perf_counter()
    result = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **options)
    took = time.perf_counter() - began
    if result.returncode != 0:
        sys.exit("%s failed: %s" % (argv[0], result.stderr.decode(errors="replace")[-400:]))
    return took


def main():
    # The newer release is the one the end-to-end test builds (kept in the
    # build folder); made here when that test has not run.
    release_build = os.path.join(BUILD, "install-update-test/release-build")
    if not os.path.isdir(release_build):
        print("building the newer release once (a few minutes)…", flush=True)
    configure = run(["cmake", "-S", SOURCE, "-B", release_build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DMETERLY_TESTS=OFF", "-DMETERLY_BENCHMARKS=OFF", "-DMETERLY_VERSION=" + NEW_VERSION])
    build = run(["cmake", "--build", release_build, "-j2"])
    if configure.returncode or build.returncode:
        sys.exit("the newer release did not build:\n" + configure.stderr[-2000:] + build.stderr[-2000:])

    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, "stage")
        run(["cmake", "--install", release_build, "--prefix", stage], check=True)
        archive = os.path.join(work, "meterly-%s.tar.gz" % NEW_VERSION)
        run(["tar", "-C", stage, "-czf", archive, "bin", "lib", "share"], check=True)
        with open(archive, "rb") as f:
            archive_bytes = f.read()
        sign = os.path.join(BUILD, "bin/meterly-sign")
        secret = os.path.join(work, "secret")
        public_key = run([sign, "keygen", secret], check=True).stdout.strip()
        cert, base, _, stop = serve_https_and_http(work)
        feed = run([sign, "feed", secret, archive, NEW_VERSION, "9.9", base + "/archive", "Newer."],
                   check=True).stdout.encode()
        Handler.routes = {"/archive": lambda: (200, {}, archive_bytes), "/feed": lambda: (200, {}, feed)}

        pristine = os.path.join(work, "pristine")
        run(["cmake", "--install", BUILD, "--prefix", pristine], check=True)
        with open(os.path.join(pristine, "share/meterly/Info.json"), "w") as f:
            json.dump({"MeterlyUpdateFeedURL": base + "/feed", "MeterlyUpdatePublicKey": public_key}, f)
        env = dict(os.environ, SSL_CERT_FILE=cert, HOME=work)

        ours, anchor = [], []
        try:
            for attempt in range(RUNS + 1):
                prefix = os.path.join(work, "prefix")
                shutil.rmtree(prefix, ignore_errors=True)
                shutil.copytree(pristine, prefix, symlinks=True)
                unpacked = os.path.join(work, "unpacked")
                shutil.rmtree(unpacked, ignore_errors=True)
                os.makedirs(unpacked)
                subprocess.run(["sync"])
                a = timed(["sh", "-c", 'sha256sum "$1" >/dev/null && tar xzf "$1" -C "$2"', "sh", archive, unpacked])
                m = timed([os.path.join(prefix, "bin/meterly"), "--install-update"], env=env)
                if attempt:  # the first pair warms the caches
                    anchor.append(a)
                    ours.append(m)
        finally:
            stop()
        ratio = statistics.median(m / a for m, a in zip(ours, anchor))
        print("archive: %.1f MB, %d runs" % (len(archive_bytes) / 1e6, RUNS))
        print("%-34s %10s" % ("", "median ms"))
        print("%-34s %10.1f" % ("sha256sum + tar xzf", statistics.median(anchor) * 1000))
        print("%-34s %10.1f" % ("meterly --install-update", statistics.median(ours) * 1000))
        print("--install-update / anchor: %.2fx (median of paired ratios; goal <= %.1fx)" % (ratio, GOAL))
        return 0 if ratio <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
