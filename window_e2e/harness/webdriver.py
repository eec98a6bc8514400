"""A small W3C WebDriver client over plain HTTP (standard library only).

Every request carries a client time limit: a driver whose browser never answers (a binary
without the automation hook makes POST /session hang) fails the test instead of hanging it.
"""

import json
import urllib.error
import urllib.request

# The driver's "no such element" error, raised as its own class so callers can poll.
NO_SUCH_ELEMENT = "no such element"

# W3C's key for an element reference in JSON.
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    """An error answer of the driver: its `error` code and `message`."""

    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error
        self.message = message


class Client:
    """Requests to one driver at `base` ("http://127.0.0.1:PORT")."""

    def __init__(self, base, timeout=30):
        self.base = base
        self.timeout = timeout

    def request(self, method, path, body=None, timeout=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(
            self.base + path,
            data=data,
            method=method,
            headers={"Content-Type": "application/json; charset=utf-8"},
        )
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.timeout) as reply:
                answer = json.load(reply)
        except urllib.error.HTTPError as e:
            answer = json.load(e)
        value = answer.get("value") if isinstance(answer, dict) else None
        if isinstance(value, dict) and "error" in value:
            raise WebDriverError(value["error"], value.get("message", ""))
        return value


class Session:
    """One WebDriver session: the application's window."""

    def __init__(self, client, session_id):
        self.client = client
        self.id = session_id

    def _req(self, method, path, body=None, timeout=None):
        return self.client.request(method, f"/session/{self.id}{path}", body, timeout)

    def delete(self, timeout=15):
        self.client.request("DELETE", f"/session/{self.id}", timeout=timeout)

    def set_timeouts(self, **limits):
        """E.g. set_timeouts(script=2147483647, implicit=0), in milliseconds."""
        self._req("POST", "/timeouts", limits)

    def url(self):
        return self._req("GET", "/url")

    def title(self):
        return self._req("GET", "/title")

    def execute(self, script, *args, timeout=None):
        """Runs `script` as a function body in the page; gives its returned value."""
        return self._req("POST", "/execute/sync", {"script": script, "args": list(args)}, timeout)

    def execute_async(self, script, *args, timeout=None):
        """Runs `script` with a callback as its last argument; gives the value passed to it."""
        return self._req("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def find_all(self, using, value):
        found = self._req("POST", "/elements", {"using": using, "value": value})
        return [Element(self, e[ELEMENT_KEY]) for e in found]

    def find(self, using, value):
        return Element(self, self._req("POST", "/element", {"using": using, "value": value})[ELEMENT_KEY])

    def window_handle(self):
        return self._req("GET", "/window")

    def switch_to_window(self, handle):
        self._req("POST", "/window", {"handle": handle})

    def window_rect(self):
        return self._req("GET", "/window/rect")

    def actions(self, sources):
        """Performs input actions (W3C WebDriver's action sources), then releases them."""
        self._req("POST", "/actions", {"actions": sources})
        self._req("DELETE", "/actions")


class Element:
    def __init__(self, session, element_id):
        self.session = session
        self.id = element_id

    def _req(self, method, path, body=None):
        return self.session._req(method, f"/element/{self.id}{path}", body)

    def click(self):
        self._req("POST", "/click", {})

    def text(self):
        return self._req("GET", "/text")

    def send_keys(self, text):
        self._req("POST", "/value", {"text": text})

    def clear(self):
        self._req("POST", "/clear", {})

    def attribute(self, name):
        return self._req("GET", f"/attribute/{name}")

    def property(self, name):
        return self._req("GET", f"/property/{name}")

    def enabled(self):
        return self._req("GET", "/enabled")

    def as_argument(self):
        """The element as a script argument of execute()."""
        return {ELEMENT_KEY: self.id}
