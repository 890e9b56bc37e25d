#!/usr/bin/python3
"""What Orca says, as a person who uses it hears Meterly: Xvfb, a tray, the
accessibility bus, Debian's Orca, and speech-dispatcher with an output module
of the tests' own that writes each text Orca gives it into a file. With
ChatGPT at 58 % and Claude live: opening the popover, Tab round every control,
Shift+F10 and Down through the icon's menu. Orca speaks the punctuation it
meets ("middle dot", "dash"): none is heard, ChatGPT's figure is heard as 58
(Orca truncates its own arithmetic), each figure line of the menu as a person
says it, and Start at Login as a check box.
Runs under Debian's python3, which has pyatspi; skipped without Orca.
Usage: orca_test.py METERLY FAKE_CODEX"""
import os
import re
import shutil
import sys
import tempfile
import time

METERLY, FAKE_CODEX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../support"))
from atspi import accessibility_bus, claude_status_line, rate_limits  # noqa: E402
from testsession import check, fake_codex, finish, processes_where  # noqa: E402
from xsession import Session, wait_for  # noqa: E402

MODULE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../fakes/speech_to_file.py")

if not shutil.which("orca") or not shutil.which("speech-dispatcher"):
    print("SKIP: Orca or speech-dispatcher is not installed")
    sys.exit(77)


def speech_dispatcher(home):
    """The user's speech-dispatcher set-up: every text to the file module."""
    folder = os.path.join(home, ".config/speech-dispatcher")
    os.makedirs(os.path.join(folder, "modules"))
    with open(os.path.join(folder, "speechd.conf"), "w") as f:
        f.write('AddModule "file" "%s" "file.conf"\nDefaultModule file\nLanguageDefaultModule "en" "file"\n'
                'DefaultLanguage "en"\nDisableAutoSpawn\n' % MODULE)
    open(os.path.join(folder, "modules/file.conf"), "w").close()


def main():
    with tempfile.TemporaryDirectory() as work:
        session = Session(work)
        try:
            bus = accessibility_bus(session)
            check(bus is not None, "the accessibility bus is up")
            if bus is None:
                return finish()
            home = os.path.join(work, "home")
            os.makedirs(home)
            spoken = os.path.join(work, "spoken.txt")
            open(spoken, "w").close()
            speech_dispatcher(home)
            fake_codex(home, FAKE_CODEX, ["--rate-limits", rate_limits(42)])
            claude_status_line(METERLY, home)
            session.tray("#202020")
            env = dict(session.env, HOME=home, LANG="C.UTF-8", TZ="UTC", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       XDG_RUNTIME_DIR=work)
            session.start([METERLY], env=env)
            icon = wait_for(session.tray_icon, 15)
            check(icon is not None, "the icon is in the tray")
            if icon is None:
                return finish()
            x, y, w, h = icon

            def heard():
                with open(spoken) as f:
                    return f.read()
            # Started here, in the foreground, so that it ends with the test
            # (Orca would start one that leaves its process group).
            socket = os.path.join(work, "speech-dispatcher/speechd.sock")
            # SIGPIPE ignored: speech-dispatcher 0.12 starts its fallback
            # modules too, and Debian 13's sd_dummy dies at its audio
            # settings, which would end the server on its next write.
            session.start(["sh", "-c", "trap '' PIPE; exec speech-dispatcher --run-single --timeout 0 "
                           "--communication-method unix_socket --socket-path \"$0\"", socket],
                          env=dict(env, SPOKEN_FILE=spoken))
            listening = wait_for(lambda: os.path.exists(socket), 10)
            check(listening, "speech-dispatcher is listening")
            if not listening:
                return finish()
            session.start(["orca", "--replace"], env=env)
            check(wait_for(lambda: "Screen reader on" in heard(), 30), "Orca is speaking: %r" % heard()[-200:])
            session.click(x + w // 2, y + h // 2)
            check(wait_for(lambda: "ChatGPT fuel" in heard(), 20), "the popover opens, its first gauge heard")
            time.sleep(1)
            for _ in range(7):
                before = len(heard())
                session.x("xdotool", "key", "Tab")
                wait_for(lambda: len(heard()) > before, 5)
                time.sleep(0.6)
            popover = heard()
            session.x("xdotool", "key", "shift+F10")
            wait_for(lambda: "Show Gauges" in heard()[len(popover):], 5)
            for _ in range(10):
                before = len(heard())
                session.x("xdotool", "key", "Down")
                wait_for(lambda: len(heard()) > before, 5)
                time.sleep(0.4)
            session.x("xdotool", "key", "Escape")
            time.sleep(1)
            said = heard()
            menu = said[len(popover):]
            print(said)

            # No punctuation read out as its name, anywhere.
            named = [word for word in ("middle dot", "dash", "colon", "ellipsis", "bullet") if word in said.lower()]
            check(not named, "no symbol is read out by name: %r" % named)
            # The figure as shown: Orca's from the value, then the sentence's.
            check("ChatGPT fuel 58 percent" in popover, "ChatGPT's gauge is heard at 58 percent, as shown")
            check("Five hour 58 percent remaining" in popover and "Five hour resets 1 January 2100 at 00:00" in popover,
                  "and its reading as a sentence")
            check("Claude fuel 70 percent" in popover and "Claude Code, status line" in popover,
                  "Claude's gauge and its source")
            check(popover.count("usage history chart") >= 2, "both charts are heard as charts")
            # Role names as this Orca says them ("push button", or later "button").
            for control in ("Refresh", "Preferences", "Quit Meterly"):
                check(re.search(control + r" (push )?button", popover) is not None, "Tab reaches %s" % control)
            check("ChatGPT, five hour 58 percent left, resets 1 January 2100 at 00:00" in menu,
                  "a figure line of the menu as a person says it")
            check(re.search(r"Start at Login check ?box,? not checked", menu) is not None,
                  "Start at Login is heard as a check box, not checked")
            check("Preferences." in menu and "Preferences\u2026" not in menu, "the menu's Preferences without its dots")
        finally:
            session.close()
        left = processes_where("cmdline", work.encode())
        check(not left, "nothing the test started is left running: %r" % left)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
