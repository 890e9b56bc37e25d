"""What the Python session tests share: their checks, a quiet web server with
fixed routes (for HTTPS, wrap its socket), and an environment that keeps
Meterly's folders under each run's own home."""
import http.server
import os

# Meterly's folders go under each run's own home, never the user's.
for variable in ("XDG_DATA_HOME", "XDG_CONFIG_HOME"):
    os.environ.pop(variable, None)

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)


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
