#!/usr/bin/env python3
"""The real Copilot CLI against a local HTTPS stand-in of GitHub's API: what
`--check-connections` and `--status-bar` report of Copilot's monthly premium
requests with a live record, an unlimited plan, no token and the service
failing. The CLI unpacks itself into each home's cache (a few hundred MB, ten
seconds); the homes share one unpacked copy.
Usage: copilot_cli_test.py METERLY COPILOT (exits 77, skipped, without COPILOT)"""
import json
import os
import subprocess
import sys
import tempfile
import time

METERLY, COPILOT = os.path.abspath(sys.argv[1]), sys.argv[2]
if not os.path.exists(COPILOT):
    print("the Copilot CLI is not installed at " + COPILOT)
    sys.exit(77)
COPILOT = os.path.realpath(COPILOT)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from standins import CopilotService  # noqa: E402
from testsession import check, finish  # noqa: E402

# Nothing of the machine's own GitHub sign-in reaches the CLI.
for variable in ("GH_TOKEN", "GITHUB_TOKEN", "COPILOT_GITHUB_TOKEN", "GH_HOST", "COPILOT_GH_HOST"):
    os.environ.pop(variable, None)


class Home:
    def __init__(self, work, name, service, token=True, unpacked=None):
        self.path = os.path.join(work, name)
        os.makedirs(os.path.join(self.path, ".local/bin"))
        os.symlink(COPILOT, os.path.join(self.path, ".local/bin/copilot"))
        if unpacked:
            os.makedirs(os.path.join(self.path, ".cache/copilot"))
            os.symlink(unpacked, os.path.join(self.path, ".cache/copilot/pkg"))
        self.env = dict(os.environ, HOME=self.path, **service.environment(token))

    def check_connections(self):
        result = subprocess.run([METERLY, "--check-connections"], env=self.env, capture_output=True, text=True,
                                timeout=90)
        return result.stdout

    def status_bar(self):
        bar = subprocess.Popen([METERLY, "--status-bar"], env=self.env, stdout=subprocess.PIPE, text=True)
        line = bar.stdout.readline()
        bar.stdout.close()
        bar.wait(20)
        return json.loads(line)


def main():
    with tempfile.TemporaryDirectory() as work:
        service = CopilotService(work)
        # The first start unpacks the CLI; the other homes share what it unpacked.
        first = Home(work, "first", service)
        subprocess.run([COPILOT, "--version"], env=first.env, capture_output=True, timeout=120)
        unpacked = os.path.join(first.path, ".cache/copilot/pkg")
        check(os.path.isdir(unpacked), "the CLI unpacked itself into the home's cache")

        live = Home(work, "live", service, unpacked=unpacked)
        out = live.check_connections()
        check(out == "Installed providers: Copilot\nCopilot: Copilot CLI; monthly available: true\n",
              "live: --check-connections: %r" % out)
        bar = live.status_bar()
        reset = time.strptime(service.reset[:10], "%Y-%m-%d")
        day = time.strftime("%b ", reset) + str(reset.tm_mday)
        check(bar.get("text") == "Copilot 41% monthly" and bar.get("class") == "ok" and bar.get("percentage") == 41
              and bar.get("tooltip", "").startswith("Copilot: monthly 41%, resets " + day),
              "live: --status-bar: %r" % bar)

        service.mode = "unlimited"
        unlimited = Home(work, "unlimited", service, unpacked=unpacked)
        out = unlimited.check_connections()
        check(out.endswith("Copilot: Unlimited premium requests; monthly available: false\n"),
              "unlimited: no gauge: %r" % out)
        bar = unlimited.status_bar()
        check(bar.get("text") == "Meterly" and bar.get("tooltip") == "Copilot: Unlimited premium requests",
              "unlimited: --status-bar: %r" % bar)

        service.mode = "live"
        signed_out = Home(work, "signed-out", service, token=False, unpacked=unpacked)
        out = signed_out.check_connections()
        check(out.endswith("Copilot: Not signed in · run copilot login; monthly available: false\n"),
              "no token: says to sign in: %r" % out)

        service.mode = "failing"
        failing = Home(work, "failing", service, unpacked=unpacked)
        out = failing.check_connections()
        check(out.startswith("Installed providers: Copilot\nCopilot: Copilot unavailable · ")
              and "500" in out and "octo" not in out and out.endswith("; monthly available: false\n"),
              "the service failing: its reason, without the answer's body: %r" % out)
        bar = failing.status_bar()
        check(bar.get("class") == "none" and "500" in bar.get("tooltip", ""), "failing: --status-bar: %r" % bar)
        service.stop()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
