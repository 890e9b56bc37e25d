#!/usr/bin/env python3
"""The real Codex CLI and Claude Code installed as Linux users install them:
`npm install -g` into npm's user prefix, and into an nvm-shaped tree with its
own node. Meterly runs with a PATH that lacks the tools' folders (and, for
nvm, any node at all), finds both, starts them (their versions prove each
launcher found its node) and reads live quota from the ChatGPT stand-in.
Usage: real_installs_test.py METERLY PEERS_DIR (exits 77, skipped, without the peers)"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

METERLY, PEERS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
CODEX, CLAUDE = "@openai/codex@0.177.3", "@anthropic-ai/claude-code@2.1.348"
if not os.path.exists(os.path.join(PEERS, "node_modules/.bin/codex")) or not shutil.which("npm"):
    print("the peers are not installed in " + PEERS)
    sys.exit(77)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from standins import CodexBackend  # noqa: E402
from testsession import check, finish  # noqa: E402

LIVE = "ChatGPT: ChatGPT; five-hour available: true; weekly available: true"


def npm_install(prefix, home):
    # From the cache the peers' install filled, as a user's second install would.
    cache = os.path.join(os.path.expanduser("~"), ".npm")
    subprocess.run(["npm", "install", "-g", "--prefix", prefix, "--prefer-offline", "--no-audit", "--no-fund",
                    CODEX, CLAUDE], env=dict(os.environ, HOME=home, npm_config_cache=cache), check=True,
                   capture_output=True, timeout=300)


def run(home, path, *arguments):
    environment = dict(os.environ, HOME=home, PATH=path)
    for name in ("METERLY_CODEX", "METERLY_CLAUDE", "DISPLAY", "WAYLAND_DISPLAY"):
        environment.pop(name, None)
    return subprocess.run([METERLY, *arguments], env=environment, capture_output=True, text=True, timeout=120).stdout


def tools(home, path):
    return {tool["name"]: tool for tool in json.loads(run(home, path, "--doctor", "--format", "json"))["tools"]}


def main():
    backend = CodexBackend()
    with tempfile.TemporaryDirectory() as work:
        empty = os.path.join(work, "empty")  # a PATH on which there is nothing, node included
        os.makedirs(empty)

        # npm's user prefix, with a desktop PATH that has node but not ~/.npm-global/bin.
        user = os.path.join(work, "npm-global")
        os.makedirs(user)
        npm_install(os.path.join(user, ".npm-global"), user)
        backend.sign_in(user)
        found = tools(user, "/usr/bin:/bin")
        for name, version in (("codex", "codex-cli 0.177.3"), ("claude", "2.1.348")):
            check(found[name]["path"] == os.path.join(user, ".npm-global/bin", name)
                  and (found[name]["version"] or "").startswith(version) and found[name]["error"] is None,
                  "npm's user prefix: %s found and started: %r" % (name, found[name]))
        out = run(user, "/usr/bin:/bin", "--check-connections")
        check(LIVE in out, "npm's user prefix: live quota through the found Codex: %r" % out)

        # An nvm tree: its node lies beside the tools, and nothing else has one.
        nvm = os.path.join(work, "nvm")
        prefix = os.path.join(nvm, ".nvm/versions/node/v20.0.0")
        os.makedirs(os.path.join(prefix, "bin"))
        node = os.path.realpath(shutil.which("node"))
        os.symlink(node, os.path.join(prefix, "bin/node"))
        npm_install(prefix, nvm)
        backend.sign_in(nvm)
        found = tools(nvm, empty)
        for name, version in (("codex", "codex-cli 0.177.3"), ("claude", "2.1.348")):
            check(found[name]["path"] == os.path.join(prefix, "bin", name)
                  and (found[name]["version"] or "").startswith(version) and found[name]["error"] is None,
                  "nvm, no node on PATH: %s found and started: %r" % (name, found[name]))
        out = run(nvm, empty, "--check-connections")
        check(LIVE in out, "nvm, no node on PATH: live quota: %r" % out)

        # Without that node, the reason is said instead of a bare failure.
        # (Claude Code's npm package is a native executable: it needs none.)
        os.remove(os.path.join(prefix, "bin/node"))
        found = tools(nvm, empty)
        check(found["codex"]["error"] == "Codex needs Node.js \u00b7 node is not on PATH"
              and found["claude"]["error"] is None,
              "nvm without its node: %r" % [found["codex"]["error"], found["claude"]["error"]])
        out = run(nvm, empty, "--check-connections")
        check("ChatGPT: Codex needs Node.js \u00b7 node is not on PATH" in out, "and the check says why: %r" % out)
    backend.stop()
    return finish()


if __name__ == "__main__":
    sys.exit(main())
