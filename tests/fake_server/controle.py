"""Start, drive and stop the fake Zelk server from Python tests.

    with FakeZelk() as srv:
        srv.state(zones=[...])
        srv.script(method="GET", path="/api/v1/zones", status=503, json={})
        ...
        srv.wait_requests(path="/api/v1/widget/data")

The process is started with Debian's python3 and stopped by its PID, also when the
test fails.
"""

import json
import os
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_zelk.py")
PYTHON = os.environ.get("ZELK_PYTHON", "/usr/bin/python3")


class FakeZelk:
    def __init__(self, host="127.0.0.1", port=0, extra_args=(), wrapper=()):
        """wrapper: a command to run the server under, e.g. ("ip", "netns", "exec", "ns1")."""
        self.host = host
        self.args = [*wrapper, PYTHON, SCRIPT, "--host", host, "--port", str(port), *extra_args]
        self.proc = None
        self.port = None

    @property
    def url(self):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"http://{host}:{self.port}"

    def start(self, timeout=15):
        self.proc = subprocess.Popen(self.args, stdout=subprocess.PIPE, stderr=sys.stderr, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError(f"fake server did not start: {line!r}")
        self.port = int(line.split()[1])
        return self

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- Control API ---------------------------------------------------------------

    def ctl(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + "/__control/" + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"} if data else {})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as rep:
                text = rep.read().decode()
        except urllib.error.HTTPError as e:
            if e.code != 408:
                raise
            text = e.read().decode()
        return json.loads(text) if text else None

    def reset(self):
        return self.ctl("POST", "reset")

    def state(self, **values):
        return self.ctl("POST", "state", values)

    def zone(self, zone_id, **values):
        return self.ctl("POST", f"zone/{zone_id}", values)

    def script(self, **rule):
        return self.ctl("POST", "script", rule)["id"]

    def clear_scripts(self):
        return self.ctl("DELETE", "script")

    def requests(self, **filters):
        return self.ctl("GET", "requests?" + urllib.parse.urlencode(filters))["requests"]

    def clear_requests(self):
        return self.ctl("DELETE", "requests")

    def wait_requests(self, count=1, timeout_ms=5000, **filters):
        q = urllib.parse.urlencode({**filters, "count": count, "timeout_ms": timeout_ms})
        rep = self.ctl("GET", "wait?" + q)
        if rep.get("timeout"):
            raise AssertionError(f"expected {count} request(s) {filters}, got {len(rep['requests'])}")
        return rep["requests"]

    def push(self, message):
        return self.ctl("POST", "ws/push", {"message": message})["sent"]

    def push_text(self, text):
        return self.ctl("POST", "ws/push", {"text": text})["sent"]

    def close_sockets(self, code=1001):
        return self.ctl("POST", "ws/close", {"code": code})["closed"]

    def ws(self):
        return self.ctl("GET", "ws")

    def wait_ws(self, timeout_ms=5000, **conditions):
        rep = self.ctl("GET", "ws/wait?" + urllib.parse.urlencode({**conditions, "timeout_ms": timeout_ms}))
        if rep.get("timeout"):
            raise AssertionError(f"websocket: {conditions} not reached: {rep}")
        return rep
