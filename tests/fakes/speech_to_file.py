#!/usr/bin/python3
"""An output module for speech-dispatcher that speaks into a file: each
message's text, its SSML taken out, one line each, into the file named by
SPOKEN_FILE. It speaks the modules' protocol on its standard input and
output as speech-dispatcher's own modules do, needs no sound device, and
answers every message as spoken at once.
Usage (speechd.conf): AddModule "file" "/path/speech_to_file.py" "file.conf"
"""
import html
import os
import re
import sys


def reply(*lines):
    sys.stdout.write("".join(line + "\n" for line in lines))
    sys.stdout.flush()


def block():
    """The lines up to the lone ".", a leading ".." standing for "."."""
    lines = []
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line == ".":
            break
        lines.append(line[1:] if line.startswith("..") else line)
    return lines


def main():
    spoken = os.environ["SPOKEN_FILE"]
    for line in sys.stdin:
        command = line.strip()
        if command == "INIT":
            reply("299-Speaking into a file.", "299 OK LOADED SUCCESSFULLY")
        elif command in ("AUDIO", "LOGLEVEL"):
            reply("207 OK RECEIVING %s SETTINGS" % command)
            block()
            reply("203 OK AUDIO INITIALIZED" if command == "AUDIO" else "203 OK LOGLEVEL SET")
        elif command == "SET":
            reply("203 OK RECEIVING SETTINGS")
            block()
            reply("203 OK SETTINGS RECEIVED")
        elif command == "LIST VOICES":
            reply("200-file\ten\tMALE1", "200 OK VOICE LIST SENT")
        elif command in ("SPEAK", "CHAR", "KEY", "SOUND_ICON"):
            reply("202 OK RECEIVING MESSAGE")
            text = html.unescape(re.sub(r"<[^>]*>", "", "\n".join(block())))
            with open(spoken, "a") as f:
                f.write(text + "\n")
            reply("200 OK SPEAKING", "701 BEGIN", "702 END")
        elif command in ("STOP", "PAUSE"):
            pass  # nothing is ever left speaking
        elif command == "QUIT":
            reply("210 OK QUIT")
            return 0
        else:
            reply("300 ERR UNKNOWN COMMAND")
    return 0


if __name__ == "__main__":
    sys.exit(main())
