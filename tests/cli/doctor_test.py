#!/usr/bin/env python3
"""`meterly --doctor` in homes with both tools, with neither, with a broken
override, with a launcher whose node is missing and with a tool that never
answers, and with the Copilot CLI (the fake one) signed in or out: the text and
the JSON (read by jq) say what was found and why not.
Usage: doctor_test.py METERLY"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

METERLY = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from testsession import check, finish  # noqa: E402


def script(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def doctor(home, path, *arguments, **variables):
    environment = dict(os.environ, HOME=home, PATH=path, **variables)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "METERLY_CODEX", "METERLY_CLAUDE", "METERLY_COPILOT"):
        if name not in variables:
            environment.pop(name, None)
    return subprocess.run([METERLY, "--doctor", *arguments], env=environment, capture_output=True, text=True,
                          timeout=60)


def jq(filter_, text):
    return subprocess.run(["jq", "-e", filter_], input=text, capture_output=True, text=True).returncode == 0


def main():
    with tempfile.TemporaryDirectory() as work:
        empty = os.path.join(work, "empty-path")  # a PATH with nothing on it
        os.makedirs(empty)

        both = os.path.join(work, "both")
        script(os.path.join(both, ".local/bin/codex"), "#!/bin/sh\necho 'codex-cli 0.177.3'\n")
        script(os.path.join(both, ".npm-global/bin/claude"), "#!/bin/sh\necho '2.1.348 (Claude Code)'\n")
        result = doctor(both, empty, "--format", "json")
        check(result.returncode == 0, "JSON: status 0")
        check(jq('(keys | contains(["version", "tools", "dataFolder", "statusLine", "session", "tray", '
                 '"notifications", "updates"]))', result.stdout), "JSON: the keys scripts rely on")
        report = json.loads(result.stdout)
        codex, claude = report["tools"]
        check(codex["name"] == "codex" and codex["path"] == os.path.join(both, ".local/bin/codex")
              and codex["version"] == "codex-cli 0.177.3" and codex["error"] is None,
              "codex found with its version: %r" % codex)
        check(claude["path"] == os.path.join(both, ".npm-global/bin/claude")
              and claude["version"] == "2.1.348 (Claude Code)", "claude in npm's user prefix: %r" % claude)
        check(codex["searched"][0] == empty and codex["searched"][-1] == os.path.join(both, ".local/bin"),
              "searched PATH first and stopped at the winner: %r" % codex["searched"])
        check(report["session"]["type"] == "none" and report["statusLine"] == "notConnected",
              "no session, the status line not connected")
        check(report["updates"]["state"] == "managed elsewhere", "a build without a feed: %r" % report["updates"])
        text = doctor(both, empty).stdout
        check("\u2714 codex: %s/.local/bin/codex (codex-cli 0.177.3)" % both in text, "text: codex line\n" + text)
        check("\u2714 claude: %s/.npm-global/bin/claude (2.1.348 (Claude Code))" % both in text, "text: claude line")

        neither = os.path.join(work, "neither")
        os.makedirs(neither)
        report = json.loads(doctor(neither, empty, "--format", "json").stdout)
        for tool in report["tools"]:
            if tool["path"] is not None:
                print("note: %s is installed on this machine's system folders" % tool["path"])
                continue
            check(tool["error"] == "not found" and tool["version"] is None
                  and os.path.join(neither, ".volta/bin") in tool["searched"] and "/usr/bin" in tool["searched"],
                  "%s not found, every place listed" % tool["name"])
        text = doctor(neither, empty).stdout
        if report["tools"][0]["path"] is None:
            check("\u2718 codex: not found; searched %s, %s/.local/bin, " % (empty, neither) in text,
                  "text: what was searched\n" + text)

        # The Copilot CLI: listed only where it is there, with its sign-in and its last read.
        check(report["copilot"] is None and len(report["tools"]) == 2, "no Copilot CLI, no Copilot lines")
        fake = os.path.join(os.path.dirname(METERLY), "../tests/fakes/fake_copilot")
        for state, signed_in, result, line in (
                ("live", True, "Copilot CLI", "\u2714 Copilot: signed in · last read: Copilot CLI (monthly 41 % left)"),
                ("signed-out", False, "Not signed in · run copilot login",
                 "\u2718 Copilot: not signed in · last read: Not signed in · run copilot login")):
            script(os.path.join(neither, ".local/bin/copilot"), '#!/bin/sh\nexec "%s" --state %s "$@"\n' % (fake, state))
            report = json.loads(doctor(neither, empty, "--format", "json").stdout)
            copilot = report["tools"][-1]
            check(copilot["name"] == "copilot" and copilot["version"] == "GitHub Copilot CLI 1.0.102."
                  and report["copilot"]["signedIn"] is signed_in and report["copilot"]["result"] == result,
                  "%s: the CLI, its version, its sign-in and the read: %r" % (state, report["copilot"]))
            text = doctor(neither, empty).stdout
            check(line in text, "%s: the text's line\n%s" % (state, text))
        os.remove(os.path.join(neither, ".local/bin/copilot"))

        broken = doctor(both, empty, "--format", "json", METERLY_CODEX=os.path.join(work, "nothing"))
        codex = json.loads(broken.stdout)["tools"][0]
        expected = "METERLY_CODEX names %s, which is not an executable file" % os.path.join(work, "nothing")
        check(codex["path"] is None and codex["error"] == expected, "a broken override, no fallback: %r" % codex)
        connections = subprocess.run([METERLY, "--check-connections"], capture_output=True, text=True, timeout=60,
                                     env=dict(os.environ, HOME=both, PATH=empty,
                                              METERLY_CODEX=os.path.join(work, "nothing")))
        check("ChatGPT: " + expected in connections.stdout, "--check-connections says so: %r" % connections.stdout)

        nvm = os.path.join(work, "nvm")
        script(os.path.join(nvm, ".nvm/versions/node/v20.0.0/bin/codex"), "#!/usr/bin/env node\n")
        codex = json.loads(doctor(nvm, empty, "--format", "json").stdout)["tools"][0]
        check(codex["path"] == os.path.join(nvm, ".nvm/versions/node/v20.0.0/bin/codex")
              and codex["error"] == "Codex needs Node.js \u00b7 node is not on PATH",
              "a launcher without its node: %r" % codex)

        # A tool that draws its screen on --version: its version as plain text.
        drawn = os.path.join(work, "drawn")
        script(os.path.join(drawn, ".local/bin/codex"),
               "#!/bin/sh\nprintf '\\033[2J\\033[H\\033]0;title\\007codex-cli \\033[1m9.9\\033[0m\\n'\n")
        codex = json.loads(doctor(drawn, empty, "--format", "json").stdout)["tools"][0]
        check(codex["version"] == "codex-cli 9.9", "escape sequences out of a tool's version: %r" % codex)
        text = doctor(drawn, empty).stdout
        check("\x1b" not in text and "codex-cli 9.9" in text, "nor in the text report: %r" % text)

        hangs = os.path.join(work, "hangs")
        script(os.path.join(hangs, ".local/bin/claude"), "#!/bin/sh\nexec /bin/sleep 60\n")
        claude = json.loads(doctor(hangs, empty, "--format", "json").stdout)["tools"][1]
        check(claude["error"] == "did not answer --version within 5 s", "a tool that never answers: %r" % claude)

        # An installation without its GUI module and with a damaged Info.json:
        # each said as what it is.
        prefix = os.path.join(work, "damaged-install")
        os.makedirs(os.path.join(prefix, "bin"))
        os.makedirs(os.path.join(prefix, "share/meterly"))
        shutil.copy(METERLY, os.path.join(prefix, "bin/meterly"))
        environment = dict(os.environ, HOME=both, PATH=empty)
        environment.pop("DISPLAY", None)
        environment.pop("WAYLAND_DISPLAY", None)
        info = os.path.join(prefix, "share/meterly/Info.json")
        for contents, said in ((None, "The information file %s is missing." % info),
                               ("[1]", "The information file %s is not a JSON object." % info)):
            if contents is not None:
                with open(info, "w") as f:
                    f.write(contents)
            result = subprocess.run([os.path.join(prefix, "bin/meterly"), "--doctor"], env=environment,
                                    capture_output=True, text=True, timeout=60)
            check("\u2718 tray: not examined (cannot load the GUI module %s/lib/meterly/libmeterly-ui.so: " % prefix
                  in result.stdout and "No such file or directory" in result.stdout,
                  "the loader's own reason: %r" % result.stdout)
            check("\u2718 updates: %s\n" % said in result.stdout, "Info.json: %r" % result.stdout)
            configuration = subprocess.run([os.path.join(prefix, "bin/meterly"), "--check-updater-configuration"],
                                           env=environment, capture_output=True, text=True, timeout=60)
            check(configuration.returncode == 1
                  and configuration.stderr == "Meterly Updater configuration invalid: %s\n" % said,
                  "--check-updater-configuration: %r" % configuration.stderr)

        # The settings file's accounts, each with its folder, and what cannot be used.
        work_folder = os.path.join(both, "claude-work")
        os.makedirs(work_folder)
        with open(os.path.join(work_folder, ".claude.json"), "w") as f:
            json.dump({"oauthAccount": {"emailAddress": "bo@work.example"}}, f)
        os.makedirs(os.path.join(both, ".config/meterly"))
        with open(os.path.join(both, ".config/meterly/settings.json"), "w") as f:
            json.dump({"accounts": [{"provider": "claude", "folder": work_folder, "label": "work"},
                                    {"provider": "chatgpt", "folder": "~/gone"}]}, f)
        text = doctor(both, empty).stdout
        check("\u2718 settings.json: account 2: the folder %s/gone is not there\n" % both in text
              and "\u2714 account claude work: %s (bo@work.example); nothing recorded yet\n" % work_folder in text,
              "the accounts and the settings' faults: %r" % text)
        report = json.loads(doctor(both, empty, "--format", "json").stdout)
        check(report["settings"]["accounts"] == [{"provider": "claude", "label": "work", "folder": work_folder,
                                                  "problem": None, "who": "bo@work.example", "lastRecorded": None}],
              "and in JSON: %r" % report["settings"])

        bad = doctor(both, empty, "--format", "xml")
        check(bad.returncode == 1 and bad.stderr.strip() == "meterly: --doctor --format takes text or json",
              "an unknown format: %r" % bad.stderr)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
