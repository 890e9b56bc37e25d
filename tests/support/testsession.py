"""What the Python session tests share: their checks, a quiet web server with
fixed routes (for HTTPS, wrap its socket), and an environment that keeps
Meterly's folders under each run's own home."""
import http.server
import os
import subprocess
import time

# Meterly's folders, and the tools' account folders, go under each run's own
# home, never the user's.
for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "COPILOT_HOME",
                 "GEMINI_CLI_HOME", "CODE_ASSIST_ENDPOINT", "GOOGLE_CLOUD_PROJECT", "GEMINI_FORCE_ENCRYPTED_FILE_STORAGE"):
    os.environ.pop(variable, None)

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


def finish():
    """The script's exit status: 1, with the count, when a check failed."""
    if failures:
        print("%d failed" % len(failures))
        return 1
    return 0


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a download stopped on purpose breaks its connection


class Handler(http.server.BaseHTTPRequestHandler):
    """Answers GET from `routes`: path -> function giving (status, headers, body)."""
    routes = {}

    def do_GET(self):
        route = self.routes.get(self.path)
        if route is None:
            self.send_error(404)
            return
        status, headers, body = route()
        self.send_response(status)
        for key, value in headers.items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve_https_and_http(folder):
    """A self-signed certificate for 127.0.0.1 in `folder` (trust it through
    SSL_CERT_FILE) and two running servers of Handler's routes, one over HTTPS
    and one plain: (certificate path, https base URL, http base URL, stop)."""
    import ssl
    import threading
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = Server(("127.0.0.1", 0), Handler)
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    def stop():
        secure.shutdown()
        plain.shutdown()
    return (cert, "https://127.0.0.1:%d" % secure.server_address[1],
            "http://127.0.0.1:%d" % plain.server_address[1], stop)


def exit_status(process, seconds):
    """The process's exit status once it ends, or None when it runs on."""
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def clock_text(seconds):
    """A reset as Meterly writes it: the local time today, else the weekday too."""
    at, today = time.localtime(seconds), time.localtime()
    if (at.tm_year, at.tm_yday) == (today.tm_year, today.tm_yday):
        return time.strftime("%H:%M", at)
    return time.strftime("%a %H:%M", at)


def fake_codex(home, program, arguments=(), command="codex"):
    """~/.local/bin/codex in `home`: a launcher of `program` (the fake Codex CLI) with `arguments`.
    With `command` "copilot" and the fake Copilot CLI, ~/.local/bin/copilot."""
    os.makedirs(os.path.join(home, ".local/bin"), exist_ok=True)
    path = os.path.join(home, ".local/bin", command)
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec "%s" %s "$@"\n' % (program, " ".join("'%s'" % a for a in arguments)))
    os.chmod(path, 0o755)


def claude_live(meterly, home, five_hour_used=30, weekly_used=50):
    """Claude Code installed in `home` with a fresh cache, written by the bridge."""
    os.makedirs(os.path.join(home, ".claude"), exist_ok=True)
    with open(os.path.join(home, ".claude/settings.json"), "w") as f:
        f.write("{}")
    now = int(time.time())
    status_line = ('{"rate_limits": {"five_hour": {"used_percentage": %s, "resets_at": %d},'
                   ' "seven_day": {"used_percentage": %s, "resets_at": %d}}}'
                   % (five_hour_used, now + 3600, weekly_used, now + 86400))
    subprocess.run([meterly, "--claude-statusline"], input=status_line, text=True, env=dict(os.environ, HOME=home),
                   check=True, capture_output=True)


def processes_where(part, text):
    """The processes still running whose /proc/PID/`part` (environ, cmdline) holds `text`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/%s" % (pid, part), "rb") as f:
                if text in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def processes_with_home(home):
    """The processes still running with HOME set to `home`."""
    return processes_where("environ", ("HOME=" + home).encode() + b"\0")
