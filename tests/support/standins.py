"""Local stand-ins of the services the real peers talk to, so that the real
Codex CLI and Claude Code can be signed in offline: the ChatGPT backend the
Codex CLI reads its account and quota from, and the messages API whose answers
carry a Claude subscription's quota."""
import base64
import json
import os
import threading
import time

from testsession import Handler, Server

ACCOUNT = "acct-meterly-test"


def unsigned_jwt(payload):
    """A JWT with {"alg": "none"}: the Codex CLI reads its claims without checking a signature."""
    def part(value):
        return base64.urlsafe_b64encode(json.dumps(value).encode()).rstrip(b"=").decode()
    return part({"alg": "none", "typ": "JWT"}) + "." + part(payload) + ".unsigned"


class CodexBackend:
    """The ChatGPT backend: /backend-api/wham/accounts/check and /backend-api/wham/usage,
    404 for everything else. `usage` is the /wham/usage answer; `delay` seconds pass
    before it is given."""

    def __init__(self):
        self.delay = 0.0
        self.plan = "plus"
        now = int(time.time())
        self.usage = {
            "plan_type": "plus",
            "rate_limit": {
                "allowed": True, "limit_reached": False,
                "primary_window": {"used_percent": 42, "limit_window_seconds": 18000,
                                   "reset_after_seconds": 3600, "reset_at": now + 3600},
                "secondary_window": {"used_percent": 17, "limit_window_seconds": 604800,
                                     "reset_after_seconds": 3 * 86400, "reset_at": now + 3 * 86400}},
            "credits": {"has_credits": False, "unlimited": False, "balance": "0"}}
        backend = self

        class Routes(Handler):
            routes = {
                "/backend-api/wham/accounts/check": lambda: backend._json({"accounts": [{
                    "id": ACCOUNT, "plan_type": backend.plan, "workspace_backend_origin": "https://chatgpt.invalid",
                    "account_routing_override": "NO_CONSTRAINT", "structure": "personal",
                    "is_deactivated": False}]}),
                "/backend-api/wham/usage": lambda: backend._usage(),
            }
        self.server = Server(("127.0.0.1", 0), Routes)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _json(self, value):
        return 200, {"Content-Type": "application/json"}, json.dumps(value).encode()

    def _usage(self):
        time.sleep(self.delay)
        return self._json(dict(self.usage, plan_type=self.plan))

    def stop(self):
        self.server.shutdown()
        self.server.server_close()

    def sign_in(self, home, folder=".codex", email="ada@example.com"):
        """~/.codex (or another folder of the home, as CODEX_HOME names one) of
        a ChatGPT sign-in on this backend's plan."""
        folder = os.path.join(home, folder)
        os.makedirs(folder, exist_ok=True)
        claim = {"chatgpt_plan_type": self.plan, "chatgpt_user_id": "user-meterly-test",
                 "chatgpt_account_id": ACCOUNT}
        expires = int(time.time()) + 30 * 86400
        auth = {"auth_mode": "chatgpt", "OPENAI_API_KEY": None,
                "tokens": {"id_token": unsigned_jwt({"exp": expires, "email": email,
                                                     "https://api.openai.com/auth": claim}),
                           "access_token": unsigned_jwt({"exp": expires, "https://api.openai.com/auth": claim}),
                           "refresh_token": "refresh-meterly-test", "account_id": ACCOUNT},
                "last_refresh": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        path = os.path.join(folder, "auth.json")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump(auth, f)
        with open(os.path.join(folder, "config.toml"), "w") as f:
            f.write('chatgpt_base_url = "http://127.0.0.1:%d/backend-api/"\n' % self.port)


class MessagesAPI:
    """Anthropic's messages API as Claude Code reaches it through
    ANTHROPIC_BASE_URL: POST /v1/messages answers one short text, streamed or
    not, with the subscription's unified rate-limit headers; 404 for everything
    else. `requests` lists the paths asked for."""

    def __init__(self, five_hour=0.42, weekly=0.17):
        now = int(time.time())
        self.five_hour_reset = now + 3600
        self.weekly_reset = now + 3 * 86400
        self.five_hour, self.weekly = five_hour, weekly
        self.requests = []
        api = self

        class Routes(Handler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                api.requests.append(("POST", self.path))
                if self.path.split("?")[0] != "/v1/messages":
                    self.send_error(404)
                    return
                try:
                    request = json.loads(body)
                except ValueError:
                    request = {}
                self.send_response(200)
                for key, value in api.headers().items():
                    self.send_header(key, value)
                if request.get("stream"):
                    payload = api.stream(request.get("model", "claude"))
                    self.send_header("Content-Type", "text/event-stream")
                else:
                    payload = json.dumps(api.message(request.get("model", "claude"))).encode()
                    self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def do_GET(self):
                api.requests.append(("GET", self.path))
                self.send_error(404)

        self.server = Server(("127.0.0.1", 0), Routes)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def headers(self):
        return {"anthropic-ratelimit-unified-status": "allowed",
                "anthropic-ratelimit-unified-5h-utilization": str(self.five_hour),
                "anthropic-ratelimit-unified-5h-reset": str(self.five_hour_reset),
                "anthropic-ratelimit-unified-7d-utilization": str(self.weekly),
                "anthropic-ratelimit-unified-7d-reset": str(self.weekly_reset),
                "request-id": "req_meterly_test"}

    def message(self, model):
        return {"id": "msg_meterly_test", "type": "message", "role": "assistant", "model": model,
                "content": [{"type": "text", "text": "Hello from the stand-in."}],
                "stop_reason": "end_turn", "stop_sequence": None,
                "usage": {"input_tokens": 12, "output_tokens": 6}}

    def stream(self, model):
        message = dict(self.message(model), content=[], stop_reason=None)
        events = [
            ("message_start", {"type": "message_start", "message": message}),
            ("content_block_start", {"type": "content_block_start", "index": 0,
                                     "content_block": {"type": "text", "text": ""}}),
            ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                     "delta": {"type": "text_delta", "text": "Hello from the stand-in."}}),
            ("content_block_stop", {"type": "content_block_stop", "index": 0}),
            ("message_delta", {"type": "message_delta", "delta": {"stop_reason": "end_turn", "stop_sequence": None},
                               "usage": {"output_tokens": 6}}),
            ("message_stop", {"type": "message_stop"}),
        ]
        return "".join("event: %s\ndata: %s\n\n" % (name, json.dumps(data)) for name, data in events).encode()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class CopilotService:
    """GitHub's API as the Copilot CLI asks it, over HTTPS on 127.0.0.1 with a
    certificate made in `folder` (trust it through SSL_CERT_FILE; point the CLI
    at it with COPILOT_GH_HOST=`host`): /copilot_internal/user answers the
    signed-in user's record, 404 for everything else. `mode` is "live" (177 of
    300 premium requests used), "unlimited" or "failing" (500); `taken`, when
    set, is the record's time (seconds since the epoch), else now."""

    def __init__(self, folder):
        import ssl
        import subprocess
        self.mode = "live"
        self.taken = None
        self.cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        now = time.gmtime()
        year, month = (now.tm_year + 1, 1) if now.tm_mon == 12 else (now.tm_year, now.tm_mon + 1)
        self.reset = "%04d-%02d-01T00:00:00.000Z" % (year, month)
        service = self

        class Routes(Handler):
            routes = {"/copilot_internal/user": lambda: service._user()}
        self.server = Server(("127.0.0.1", 0), Routes)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.host = "127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _user(self):
        unlimited = self.mode == "unlimited"

        taken = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(self.taken or time.time()))

        def quota(name, entitlement, remaining, unlimited):
            return {"entitlement": entitlement, "overage_count": 0, "overage_permitted": False,
                    "percent_remaining": 100.0 * remaining / entitlement if entitlement else 100,
                    "quota_id": name, "quota_remaining": remaining, "remaining": remaining, "unlimited": unlimited,
                    "timestamp_utc": taken}
        record = {"login": "octo", "access_type_sku": "plus_monthly_subscriber_quota", "chat_enabled": True,
                  "copilot_plan": "enterprise" if unlimited else "individual_pro",
                  "quota_reset_date": self.reset[:10], "quota_reset_date_utc": self.reset,
                  "quota_snapshots": {"chat": quota("chat", 0, 0, True), "completions": quota("completions", 0, 0, True),
                                      "premium_interactions": quota("premium_interactions", 0 if unlimited else 300,
                                                                    0 if unlimited else 123, unlimited)}}
        body = json.dumps(record).encode()
        return (500 if self.mode == "failing" else 200), {"Content-Type": "application/json"}, body

    def environment(self, token=True):
        """What points the CLI here, with a token of its own or none."""
        env = {"COPILOT_GH_HOST": self.host, "SSL_CERT_FILE": self.cert}
        if token:
            env["COPILOT_GITHUB_TOKEN"] = "gho_meterlytest"
        return env

    def stop(self):
        self.server.shutdown()


class GeminiService:
    """Code Assist as the Gemini CLI's sign-in reaches it, plain HTTP on
    127.0.0.1 (point CODE_ASSIST_ENDPOINT at `endpoint`): loadCodeAssist names
    the project, retrieveUserQuota answers its buckets (Pro at 42 % left, Flash
    at 80 %, resetting at `reset`, seconds since the epoch) for a token of
    `accepted` (the first token and `renewed`), 401 for any other; `mode` "refused" answers 403. The same
    server is an HTTPS proxy (HTTPS_PROXY=`proxy`) that stands in for Google's
    token service when the real CLI renews its token: trust `cert` through
    NODE_EXTRA_CA_CERTS. `renewed` is the token it hands out; `requests`
    lists (path, Authorization) as they came."""

    def __init__(self, folder):
        import http.server
        import socketserver
        import ssl
        import subprocess
        self.mode = "live"
        self.renewed = "ya29.meterly-renewed"
        self.accepted = {"ya29.meterly-live", self.renewed}
        self.reset = int(time.time()) + 6 * 3600
        self.requests = []
        self.cert, key = os.path.join(folder, "gemini-cert.pem"), os.path.join(folder, "gemini-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", self.cert,
                        "-days", "2", "-subj", "/CN=oauth2.googleapis.com",
                        "-addext", "subjectAltName=DNS:oauth2.googleapis.com"], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        service = self

        class Routes(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_CONNECT(self):
                # Only Google's token service is stood in for; nothing leaves the machine.
                if not self.path.startswith("oauth2.googleapis.com:"):
                    self.send_error(403)
                    return
                self.send_response(200)
                self.end_headers()
                self.connection = context.wrap_socket(self.connection, server_side=True)
                self.rfile = self.connection.makefile("rb")
                self.wfile = self.connection.makefile("wb")
                self.close_connection = False
                while not self.close_connection:
                    self.handle_one_request()

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length)
                path = self.path.split("?")[0]
                service.requests.append((path, self.headers.get("Authorization")))
                status, answer = service._answer(path, self.headers.get("Authorization") or "", body)
                data = json.dumps(answer).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                self.wfile.flush()

            do_GET = do_POST

        class Threaded(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.server = Threaded(("127.0.0.1", 0), Routes)
        port = self.server.server_address[1]
        self.endpoint = "http://127.0.0.1:%d" % port
        self.proxy = "http://127.0.0.1:%d" % port
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _answer(self, path, authorization, body):
        if path in ("/token", "/tokeninfo"):
            return 200, {"access_token": self.renewed, "expires_in": 3599, "token_type": "Bearer",
                         "scope": "https://www.googleapis.com/auth/cloud-platform"}
        if self.mode == "refused":
            return 403, {"error": {"code": 403, "message": "The caller does not have permission.",
                                   "status": "PERMISSION_DENIED"}}
        if authorization.removeprefix("Bearer ") not in self.accepted:
            return 401, {"error": {"code": 401, "message": "Request had invalid authentication credentials."}}
        if path == "/v1internal:loadCodeAssist":
            return 200, {"currentTier": {"id": "standard-tier", "name": "Gemini Code Assist"},
                         "cloudaicompanionProject": "meterly-project"}
        if path == "/v1internal:retrieveUserQuota":
            reset = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(self.reset))
            return 200, {"buckets": [
                {"modelId": "gemini-2.5-pro", "tokenType": "REQUESTS", "remainingFraction": 0.42, "resetTime": reset},
                {"modelId": "gemini-3.1-pro-preview", "tokenType": "REQUESTS", "remainingFraction": 0.6,
                 "resetTime": reset},
                {"modelId": "gemini-2.5-flash", "tokenType": "REQUESTS", "remainingFraction": 0.8, "resetTime": reset},
                {"modelId": "gemini-2.5-flash-lite", "tokenType": "REQUESTS", "remainingFraction": 0.9,
                 "resetTime": reset}]}
        return 404, {"error": {"code": 404, "message": "not found"}}

    def sign_in(self, home, token="ya29.meterly-live", expires_in=3600, auth="oauth-personal",
                email="ada@example.com"):
        """~/.gemini of a home signed in with Google (or `auth` another way)."""
        folder = os.path.join(home, ".gemini")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w") as out:
            json.dump({"security": {"auth": {"selectedType": auth}}}, out)
        with open(os.path.join(folder, "google_accounts.json"), "w") as out:
            json.dump({"active": email, "old": []}, out)
        path = os.path.join(folder, "oauth_creds.json")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
            json.dump({"access_token": token, "refresh_token": "1//meterly-refresh", "token_type": "Bearer",
                       "scope": "https://www.googleapis.com/auth/cloud-platform",
                       "expiry_date": int((time.time() + expires_in) * 1000)}, out)

    def environment(self):
        """What points Meterly and the CLI here."""
        return {"CODE_ASSIST_ENDPOINT": self.endpoint, "HTTPS_PROXY": self.proxy, "NO_PROXY": "127.0.0.1",
                "NODE_EXTRA_CA_CERTS": self.cert}

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
