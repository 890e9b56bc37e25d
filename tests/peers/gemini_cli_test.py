#!/usr/bin/env python3
"""The real Gemini CLI against a loopback stand-in of Code Assist and of
Google's token service (reached through HTTPS_PROXY, its certificate made at
run time): a home whose token has expired is renewed by the CLI when Meterly
asks it, then Meterly reads Pro's and Flash's daily windows with the new
token; the token is in no file Meterly writes nor its output; then the tray's
popover with ChatGPT (the fake Codex CLI) and Gemini, dark and light, each
screenshot kept beside the run (METERLY_KEEP_SCREENSHOTS names a folder).
Usage: gemini_cli_test.py METERLY GEMINI FAKES (exits 77, skipped, without GEMINI)"""
import json
import os
import subprocess
import sys
import tempfile
import time

METERLY, GEMINI, FAKES = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3])
if not os.path.exists(GEMINI):
    print("the Gemini CLI is not installed at " + GEMINI)
    sys.exit(77)
GEMINI = os.path.realpath(GEMINI)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from standins import GeminiService  # noqa: E402
from testsession import check, clock_text, exit_status, fake_codex, finish, processes_with_home  # noqa: E402
from xsession import Host, Session, wait_for  # noqa: E402

# Nothing of the machine's own Google sign-in or proxy reaches the CLI.
for variable in ("GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_GENAI_USE_VERTEXAI",
                 "HTTP_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "all_proxy", "no_proxy"):
    os.environ.pop(variable, None)


class Home:
    def __init__(self, work, name, service, **sign_in):
        self.path = os.path.join(work, name)
        os.makedirs(os.path.join(self.path, ".local/bin"))
        os.symlink(GEMINI, os.path.join(self.path, ".local/bin/gemini"))
        service.sign_in(self.path, **sign_in)
        self.env = dict(os.environ, HOME=self.path, **service.environment())

    def run(self, *arguments):
        result = subprocess.run([METERLY, *arguments], env=self.env, capture_output=True, text=True, timeout=90)
        return result.stdout + result.stderr

    def creds(self):
        with open(os.path.join(self.path, ".gemini/oauth_creds.json")) as data:
            return json.load(data)


def meterlys_files(home):
    """What Meterly keeps: its data and settings folders."""
    for folder in (os.path.join(home, ".local/share/meterly"), os.path.join(home, ".config/meterly")):
        for parent, _, names in os.walk(folder):
            for name in names:
                yield os.path.join(parent, name)


def popover(work, home):
    """The tray application with ChatGPT and Gemini live, the desktop dark, then light."""
    fake_codex(home.path, os.path.join(FAKES, "fake_codex"))
    session = Session(work)
    try:
        portal = Host(session, [os.path.join(FAKES, "fake_portal"), "1", "1"])
        check(portal.line() == "ready", "the portal stand-in is on the bus")
        session.tray("0x202020")
        time.sleep(0.5)
        env = dict(home.env, **{k: session.env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
        app = session.start([METERLY, "--show-popover"], env=env)
        shown = wait_for(lambda: (session.popover() or (0, 0, 0, 0))[2] > 500, 30)
        check(shown, "ChatGPT and Gemini: two gauges in a row (%s)" % (session.popover(),))
        time.sleep(2)
        keep = os.environ.get("METERLY_KEEP_SCREENSHOTS")
        for appearance in ("dark", "light"):
            if appearance == "light":
                portal.ask("scheme 2")
            time.sleep(1)
            px, py, pw, ph = session.popover() or (0, 0, 1, 1)
            shot = os.path.join(work, "popover-gemini-%s.png" % appearance)
            subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (pw, ph, px, py), shot],
                           env=session.env)
            if keep:
                subprocess.run(["cp", shot, keep])
        session.x("xdotool", "key", "ctrl+q")
        check(exit_status(app, 20) == 0, "and it quits")
    finally:
        session.close()


def main():
    with tempfile.TemporaryDirectory() as work:
        service = GeminiService(work)
        expired = Home(work, "expired", service, token="ya29.meterly-stale", expires_in=-120)
        before = expired.creds()
        out = expired.run("--status")
        check(out.startswith("Gemini: Gemini CLI · Pro daily 42%% left, resets %s · Flash daily 80%% left"
                             % clock_text(service.reset)), "an expired token: renewed by the CLI, then read: %r" % out)
        paths = [path for path, _ in service.requests]
        check("/token" in paths, "the CLI renewed it at the token service's stand-in (%r)" % paths)
        after = expired.creds()
        check(after.get("access_token") == service.renewed and after.get("refresh_token") == before["refresh_token"],
              "the CLI wrote its own file: the new token, the refresh token kept")
        check(service.requests[-1] == ("/v1internal:retrieveUserQuota", "Bearer " + service.renewed),
              "Meterly asked with the new token (%r)" % (service.requests[-1],))
        left = processes_with_home(expired.path)
        check(not left, "the CLI is gone once the read is over: %r" % left)

        out = expired.run("--check-connections")
        check(out == "Installed providers: Gemini\nGemini: Gemini CLI; daily available: true\n",
              "--check-connections: %r" % out)
        reader = subprocess.Popen([METERLY, "--status-bar"], env=expired.env, stdout=subprocess.PIPE, text=True)
        bar = json.loads(reader.stdout.readline())
        reader.stdout.close()
        reader.wait(20)
        check(bar.get("text") == "Gemini 42% Pro daily", "--status-bar: %r" % bar)
        leaks = [path for path in meterlys_files(expired.path) if b"ya29." in open(path, "rb").read()]
        check(not leaks and "ya29." not in out, "no token in Meterly's files or output (%r)" % leaks)

        popover(work, Home(work, "two", service))
        service.stop()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
