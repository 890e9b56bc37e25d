#!/usr/bin/env python3
"""`meterly --check-for-updates` against a real HTTPS server on 127.0.0.1 whose
self-signed certificate only this test trusts (through SSL_CERT_FILE), from an
installation of its own. Usage: update_check_test.py METERLY"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

METERLY = os.path.abspath(sys.argv[1])

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from testsession import check, failures, Handler, serve_https_and_http  # noqa: E402


def release(version, display):
    return json.dumps({"version": version, "displayVersion": display, "notes": "n",
                       "url": "https://example.com/meterly-%s.tar.gz" % version, "length": 10,
                       "signature": "A" * 86 + "=="}).encode()


def main():
    running = subprocess.run([METERLY, "--version"], capture_output=True, text=True).stdout.strip()
    check(running.startswith("Meterly ") and running.count(".") >= 1, "--version prints the version: %s" % running)
    version = running.split(" ", 1)[1]

    with tempfile.TemporaryDirectory() as work:
        cert, https, http_, stop = serve_https_and_http(work)
        Handler.routes = {
            "/newer": lambda: (200, {}, release("9.9.9", "9.9")),
            "/same": lambda: (200, {}, release(version, version)),
            "/older": lambda: (200, {}, release("0.0.1", "0.0.1")),
            "/malformed": lambda: (200, {}, b"not json"),
            "/huge": lambda: (200, {}, release("9.9.9", "9.9") + b" " * (1 << 20)),
            "/redirect-https": lambda: (302, {"Location": https + "/newer"}, b""),
            "/redirect-http": lambda: (302, {"Location": http_ + "/newer"}, b""),
            "/hang": lambda: (time.sleep(40), (200, {}, b""))[1],
        }

        other_cert = os.path.join(work, "other.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        os.path.join(work, "other.key"), "-out", other_cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)

        prefix = os.path.join(work, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "lib"))
        shutil.copy2(METERLY, os.path.join(prefix, "bin/meterly"))
        os.symlink(os.path.join(os.path.dirname(os.path.dirname(METERLY)), "lib/meterly"),
                   os.path.join(prefix, "lib/meterly"))

        def install(feed, trust=True):
            # One installation per run, so that runs can go in parallel. All of
            # them are made before any runs: a binary still open for writing
            # when another thread forks cannot be started ("Text file busy").
            copy = tempfile.mkdtemp(dir=work)
            shutil.copytree(os.path.join(prefix, "bin"), os.path.join(copy, "bin"))
            os.symlink(os.path.join(prefix, "lib"), os.path.join(copy, "lib"))
            os.makedirs(os.path.join(copy, "share/meterly"))
            with open(os.path.join(copy, "share/meterly/Info.json"), "w") as f:
                json.dump({"MeterlyUpdateFeedURL": feed,
                           "MeterlyUpdatePublicKey": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}, f)
            env = dict(os.environ, HOME=work)
            env.pop("SSL_CERT_FILE", None)
            if trust:
                env["SSL_CERT_FILE"] = cert if trust is True else trust
            return os.path.join(copy, "bin/meterly"), env

        def run(installed):
            program, env = installed
            started = time.monotonic()
            result = subprocess.run([program, "--check-for-updates"], env=env, capture_output=True, text=True,
                                    timeout=90)
            return result, time.monotonic() - started

        cases = [
            ("a newer release", https + "/newer", True, 0, "Meterly 9.9 is available: https://example.com/meterly-9.9.9.tar.gz\n", ""),
            ("the same version", https + "/same", True, 0, "Meterly %s is up to date\n" % version, ""),
            ("an older version", https + "/older", True, 0, "Meterly %s is up to date\n" % version, ""),
            ("a redirect to https", https + "/redirect-https", True, 0, "Meterly 9.9 is available", ""),
            ("a redirect to http", https + "/redirect-http", True, 1, "", "redirected to an address that is not HTTPS"),
            ("a feed over 1 MiB", https + "/huge", True, 1, "", "larger than 1 MiB"),
            ("a malformed feed", https + "/malformed", True, 1, "", "not a JSON object"),
            ("a missing feed", https + "/missing", True, 1, "", "Could not read the update feed"),
            ("a certificate nobody vouches for", https + "/newer", False, 1, "", "Could not read the update feed"),
            # Tried with that one alone, then with the system's too: still refused.
            ("SSL_CERT_FILE naming another certificate", https + "/newer", other_cert, 1, "",
             "Could not read the update feed"),
            ("a feed over http", http_ + "/newer", True, 1, "", "The update feed must be a valid HTTPS URL."),
        ]
        installed = [install(feed, trust) for _, feed, trust, _, _, _ in cases]
        hanging = install(https + "/hang")
        hang = {}
        waiting = threading.Thread(target=lambda: hang.update(result=run(hanging)))
        waiting.start()
        for (name, feed, trust, status, out, err), installation in zip(cases, installed):
            result, _ = run(installation)
            check(result.returncode == status and out in result.stdout and err in result.stderr
                  and (status == 1 or result.stdout.endswith("\n")) and (status == 0) == (result.stderr == ""),
                  "%s: status %d, %r, %r" % (name, result.returncode, result.stdout, result.stderr))

        waiting.join()
        result, seconds = hang["result"]
        check(result.returncode == 1 and "did not answer within 30 seconds" in result.stderr and 29 < seconds < 60,
              "a server that never answers: %r after %.0f s" % (result.stderr, seconds))
        stop()
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)


main()
