#!/usr/bin/env python3
"""Gemini end to end through the command-line modes, against a loopback
stand-in of Code Assist and a fake Gemini CLI that renews its token as the
real one does (it writes its token file anew): every surface with the
stand-in's figures, an expired token renewed, a second account, each state
that is not live, and the token in no file Meterly writes and none of its
output.
Usage: gemini_test.py METERLY"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

METERLY = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from standins import GeminiService  # noqa: E402
from testsession import check, clock_text, finish, serve_https_and_http  # noqa: E402

# A `gemini` that renews its token when asked to list models, as the CLI does.
FAKE_CLI = """#!/bin/sh
echo "$*" >> "$HOME/gemini-calls"
[ "$1 $2" = "models list" ] || exit 2
python3 - <<'PY'
import json, os, time
home = os.environ.get("GEMINI_CLI_HOME") or os.environ["HOME"]
path = os.path.join(home, ".gemini", "oauth_creds.json")
creds = json.load(open(path))
creds.update(access_token="ya29.meterly-renewed", expiry_date=int((time.time() + 3600) * 1000))
fresh = path + ".new"
with open(os.open(fresh, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
    json.dump(creds, out)
os.rename(fresh, path)
PY
echo '[]'
"""


def make_home(work, name, service, **sign_in):
    home = os.path.join(work, name)
    os.makedirs(os.path.join(home, ".local/bin"))
    cli = os.path.join(home, ".local/bin/gemini")
    with open(cli, "w") as out:
        out.write(FAKE_CLI)
    os.chmod(cli, 0o755)
    service.sign_in(home, **sign_in)
    return home


def run(home, service, *arguments, extra=None):
    env = dict(os.environ, HOME=home, CODE_ASSIST_ENDPOINT=service.endpoint)
    env.update(extra or {})
    for variable in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(variable, None)
    result = subprocess.run([METERLY, *arguments], env=env, capture_output=True, text=True, timeout=60)
    outputs.append(result.stdout + result.stderr)
    return result


def status_bar_line(home, service):
    env = dict(os.environ, HOME=home, CODE_ASSIST_ENDPOINT=service.endpoint)
    bar = subprocess.Popen([METERLY, "--status-bar"], env=env, stdout=subprocess.PIPE, text=True)
    line = bar.stdout.readline()
    bar.terminate()
    bar.wait(20)
    bar.stdout.close()
    outputs.append(line)
    return json.loads(line)


outputs = []
work = tempfile.mkdtemp(prefix="meterly-gemini-")
service = GeminiService(work)
try:
    home = make_home(work, "live", service)
    reset = clock_text(service.reset)

    lines = run(home, service, "--check-connections").stdout.splitlines()
    check(lines == ["Installed providers: Gemini", "Gemini: Gemini CLI; daily available: true"],
          "--check-connections: Gemini and its daily windows (%r)" % lines)

    status = json.loads(run(home, service, "--status", "--format", "json").stdout)
    gemini = [entry for entry in status if entry["provider"] == "gemini"]
    windows = [(w["kind"], w["scope"], round(w["percentLeft"])) for w in gemini[0]["windows"]] if gemini else []
    check(windows == [("daily", "Pro", 42), ("daily", "Flash", 80)],
          "--status: Pro's lowest model, then Flash; Flash Lite beside them has no window (%r)" % windows)
    check(gemini and gemini[0]["account"]["who"] == "ada@example.com", "--status: who, from google_accounts.json")
    text = run(home, service, "--status").stdout.strip()
    check(text == "Gemini: Gemini CLI · Pro daily 42%% left, resets %s · Flash daily 80%% left, resets %s"
          % (reset, reset), "--status text (%r)" % text)
    projects = [path for path, _ in service.requests if path == "/v1internal:loadCodeAssist"]
    check(len(projects) == 3, "each one-shot read asks for the project (%d)" % len(projects))

    bar = status_bar_line(home, service)
    check(bar["text"].startswith("Gemini 42% Pro daily"), "--status-bar: the tier nearest to empty (%r)" % bar["text"])
    history = run(home, service, "--history", "--provider", "gemini").stdout.splitlines()
    rows = [row.split(",") for row in history[1:]]
    check(any(r[1:3] == ["gemini", "daily"] and r[-1] == "Pro" for r in rows)
          and any(r[-1] == "Flash" for r in rows), "--history --provider gemini: a row per tier (%r)" % history[:3])

    doctor = run(home, service, "--doctor").stdout
    line = [row for row in doctor.splitlines() if "Gemini: home" in row]
    check(line and "sign-in oauth-personal as ada@example.com" in line[0] and "Pro 42 %" in line[0],
          "--doctor: the home, the sign-in, who and the last read (%r)" % line)

    # An expired token: the CLI renews it, the read goes on with the new one.
    expired = make_home(work, "expired", service, token="ya29.meterly-stale", expires_in=-60)
    text = run(expired, service, "--status").stdout.strip()
    check(text.startswith("Gemini: Gemini CLI · Pro daily 42% left"), "an expired token is renewed (%r)" % text)
    calls = open(os.path.join(expired, "gemini-calls")).read()
    check(calls == "models list -o json\n", "through `gemini models list -o json`, once (%r)" % calls)
    check(service.requests[-1][1] == "Bearer ya29.meterly-renewed", "the renewed token is the one sent")

    # A second account: GEMINI_CLI_HOME names its home.
    other = make_home(work, "other", service, email="grace@example.com")
    added = run(home, service, "--accounts", "add", "gemini", other, "--label", "work")
    check(added.returncode == 0, "--accounts add gemini (%r)" % added.stderr)
    text = run(home, service, "--status").stdout
    check("\nGemini work: Gemini CLI · Pro daily 42% left" in text, "the second account reads its own home (%r)" % text)
    status = json.loads(run(home, service, "--status", "--format", "json").stdout)
    who = sorted(entry["account"]["who"] or "" for entry in status if entry["provider"] == "gemini")
    check(who == ["ada@example.com", "grace@example.com"], "each account says who it is (%r)" % who)

    # The states that are not live.
    def connection(home_path, **extra):
        lines = run(home_path, service, "--check-connections", extra=extra).stdout.splitlines()
        return lines[-1] if lines else ""

    encrypted = make_home(work, "encrypted", service)
    line = connection(encrypted, GEMINI_FORCE_ENCRYPTED_FILE_STORAGE="true")
    check(line == "Gemini: Gemini keeps its sign-in encrypted; Meterly cannot read it; daily available: false",
          "encrypted sign-in (%r)" % line)
    service.mode = "refused"
    line = connection(make_home(work, "refused", service))
    check(line.startswith("Gemini: Gemini unavailable · Code Assist answered 403: The caller does not have "
                          "permission;"), "the service's refusal (%r)" % line)
    service.mode = "live"
    line = connection(make_home(work, "unreachable", service), CODE_ASSIST_ENDPOINT="http://127.0.0.1:1")
    check(line.startswith("Gemini: Gemini unavailable · cannot reach 127.0.0.1:"), "unreachable (%r)" % line)
    cert, secure, _, stop = serve_https_and_http(work)
    line = connection(make_home(work, "unverified", service), CODE_ASSIST_ENDPOINT=secure)
    stop()
    check(line.startswith("Gemini: Gemini unavailable · cannot reach 127.0.0.1:") and "certificate" in line,
          "a certificate nobody vouches for is refused (%r)" % line)
    line = connection(make_home(work, "plain", service), CODE_ASSIST_ENDPOINT="http://example.com")
    check("CODE_ASSIST_ENDPOINT is not an https address" in line, "plain http off the machine (%r)" % line)
    api_key = make_home(work, "api-key", service, auth="gemini-api-key")
    result = run(api_key, service, "--check-connections")
    check("Gemini" not in result.stdout, "an API key sign-in is not a provider to show (%r)" % result.stdout)
    doctor = run(api_key, service, "--doctor").stdout
    check("last read: Gemini CLI uses an API key: no daily limits to show" in doctor,
          "--doctor says why (%r)" % [row for row in doctor.splitlines() if "Gemini" in row])

    # Turned off: the default account hidden, its token never read.
    off = make_home(work, "off", service)
    os.makedirs(os.path.join(off, ".config/meterly"))
    with open(os.open(os.path.join(off, ".config/meterly/settings.json"), os.O_WRONLY | os.O_CREAT, 0o600), "w") as out:
        json.dump({"hideDefault": ["gemini"]}, out)
    asked = len(service.requests)
    result = run(off, service, "--status")
    check("Gemini:" not in result.stdout and len(service.requests) == asked,
          "\"hideDefault\": [\"gemini\"] turns it off: nothing read, nothing asked (%r)" % result.stdout)

    # The token: in no file Meterly wrote, none of its output.
    leaks = []
    for folder, _, names in os.walk(work):
        for name in names:
            path = os.path.join(folder, name)
            # The CLI's own token file, and the fake CLI that writes one.
            if name in ("oauth_creds.json", "gemini") or name.endswith(".pem") or os.path.islink(path):
                continue
            with open(path, "rb") as data:
                if b"ya29." in data.read():
                    leaks.append(path)
    check(not leaks, "no file but the CLI's own holds a token (%r)" % leaks)
    check(not any("ya29." in text for text in outputs), "no output holds a token")
finally:
    service.stop()
    shutil.rmtree(work, ignore_errors=True)
sys.exit(finish())
