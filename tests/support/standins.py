"""Local stand-ins of the services the real peers talk to, so that the real
Codex CLI and Claude Code can be signed in offline: the ChatGPT backend the
Codex CLI reads its account and quota from."""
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

    def sign_in(self, home):
        """~/.codex of a ChatGPT sign-in on this backend's plan."""
        folder = os.path.join(home, ".codex")
        os.makedirs(folder, exist_ok=True)
        claim = {"chatgpt_plan_type": self.plan, "chatgpt_user_id": "user-meterly-test",
                 "chatgpt_account_id": ACCOUNT}
        expires = int(time.time()) + 30 * 86400
        auth = {"auth_mode": "chatgpt", "OPENAI_API_KEY": None,
                "tokens": {"id_token": unsigned_jwt({"exp": expires, "email": "ada@example.com",
                                                     "https://api.openai.com/auth": claim}),
                           "access_token": unsigned_jwt({"exp": expires, "https://api.openai.com/auth": claim}),
                           "refresh_token": "refresh-meterly-test", "account_id": ACCOUNT},
                "last_refresh": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        path = os.path.join(folder, "auth.json")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            json.dump(auth, f)
        with open(os.path.join(folder, "config.toml"), "w") as f:
            f.write('chatgpt_base_url = "http://127.0.0.1:%d/backend-api/"\n' % self.port)
