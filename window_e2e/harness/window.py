"""The application's window under WebKitWebDriver: one driver per window (it hands its own
environment, that of the fixture home, to the application it starts), one session, and the
helpers a scenario uses: waiting for texts, clicking, reading, fake time and X screenshots."""

import os
import signal
import socket
import subprocess
import time
from pathlib import Path

from .webdriver import NO_SUCH_ELEMENT, Client, Session, WebDriverError

HERE = Path(__file__).resolve().parent
FAKE_TIME = HERE / "fake_time.js"

# The text of element `e` as text() gives it (a JavaScript expression).
_TEXT = "e ? e.textContent.replace(/\\s+/g, ' ').trim() : null"

# WebDriver's codes of the keys a scenario presses by name.
KEYS = {"Tab": "\ue004", "Enter": "\ue007", "Space": " "}

# Longest script time the driver accepts: with the fake clock installed the driver's own
# script timer would run on the page's (stopped) clock.
NO_SCRIPT_LIMIT = 2147483647


class Window:
    """Starts sorvane-e2e on `home` through a driver of its own and opens the session.

    options: extra arguments of sorvane-e2e (e.g. ["--update-endpoint", url]);
    plutil, pgrep, opener: stand-in programs' paths (see programs.py);
    fake_time: installs the tests' clock (fake_time.js) in the page before its scripts run;
    target: "HOST:PORT" of an application already running (its WEBKIT_INSPECTOR_SERVER, e.g.
    one an installed update started): the driver attaches to it instead of starting `binary`
    (None then), and the other options do not apply.
    """

    def __init__(self, binary, display, home, out_dir, options=(), plutil=None, pgrep=None,
                 opener=None, fake_time=False, start_timeout=60, target=None):
        self.home = home
        self.out_dir = Path(out_dir)
        self.display = display
        self.session = None
        self.driver = None
        self._log = open(home.outside / ("driver-attached.log" if target else "driver.log"), "wb")
        args = list(options)
        for flag, value in (("--plutil", plutil), ("--pgrep", pgrep), ("--opener", opener)):
            if value is not None:
                args += [flag, str(value)]
        if fake_time:
            args += ["--preload", str(FAKE_TIME)]

        if target:
            _wait_listening(target, start_timeout)
        port = _free_port()
        # Its own process group: the driver, the application it starts and the web engine's
        # processes all end with it.
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}"] + ([f"--target={target}"] if target else []),
            env=home.environment(display),
            stdout=self._log,
            stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL,
            start_new_session=True,
        )
        try:
            self.client = Client(f"http://127.0.0.1:{port}", timeout=30)
            self._wait_for_driver(port)
            caps = {
                "capabilities": {
                    "alwaysMatch": {
                        "webkitgtk:browserOptions":
                            {} if target else {"binary": str(binary), "args": args}
                    }
                }
            }
            value = self.client.request("POST", "/session", caps, timeout=start_timeout)
            self.session = Session(self.client, value["sessionId"])
            if fake_time:
                self.session.set_timeouts(script=NO_SCRIPT_LIMIT)
            self.wait_until("document.readyState === 'complete'", timeout=start_timeout)
        except BaseException:
            self.close()
            raise

    def _wait_for_driver(self, port, timeout=15):
        deadline = time.monotonic() + timeout
        while True:
            if self.driver.poll() is not None:
                raise RuntimeError(f"WebKitWebDriver ended (status {self.driver.returncode}); "
                                   f"see {self._log.name}")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"WebKitWebDriver did not listen on port {port}")
                time.sleep(0.05)

    # -- life ----------------------------------------------------------------------------------

    def close(self):
        """Ends the session (the window closes and the application ends), then the driver."""
        if self.session is not None:
            try:
                self.session.delete()
            except Exception:
                pass
            self.session = None
        if self.driver is not None:
            _end_group(self.driver)
            self.driver = None
        self._log.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- reading the page ----------------------------------------------------------------------

    def js(self, body, *args):
        """Runs `body` as a function body in the page; gives its returned value."""
        return self.session.execute(body, *args)

    def js_async(self, body, *args):
        """Runs `body` with a callback `done` as the last of `arguments`; gives what it is
        called with. E.g. js_async("arguments[0](await fetchSomething())")."""
        return self.session.execute_async(body, *args)

    def text(self, css="body"):
        """The text of the first element matching `css` as its source has it (textContent,
        runs of white space made one blank; not upper-cased by styles), or None."""
        return self.js(f"const e = document.querySelector(arguments[0]); return {_TEXT};", css)

    def wait_until(self, condition, *args, timeout=15, interval=0.05):
        """Waits until the JavaScript expression `condition` (arguments in `args`) is truthy;
        gives its value."""
        deadline = time.monotonic() + timeout
        body = f"return ({condition});"
        last = None
        while True:
            try:
                last = self.js(body, *args)
            except WebDriverError as e:
                last = e
            if last and not isinstance(last, WebDriverError):
                return last
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {condition!r} (last: {last!r})")
            time.sleep(interval)

    def wait_text(self, text, css="body", timeout=15):
        """Waits until `text` shows inside the first element matching `css` (compared with
        text() of that element)."""
        return self.wait_until(
            f"(() => {{ const e = document.querySelector(arguments[0]); const t = {_TEXT};"
            " return t !== null && t.includes(arguments[1]); })()",
            css, text, timeout=timeout)

    def find(self, css=None, text=None, tag="*", timeout=10):
        """The first element matching `css`, or the element of `tag` whose normalised text is
        `text` (e.g. find(text="Limpar", tag="button")); waits for it to appear."""
        using, value = ("css selector", css) if css else (
            "xpath", f"//{tag}[normalize-space()={_xpath_literal(text)}]")
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.session.find(using, value)
            except WebDriverError as e:
                if e.error != NO_SUCH_ELEMENT or time.monotonic() > deadline:
                    raise
            time.sleep(0.05)

    def click(self, css=None, text=None, tag="*"):
        """Clicks (real pointer events) the element find() gives."""
        self.find(css=css, text=text, tag=tag).click()

    def focus(self):
        """Gives the window the keyboard focus, as a click into it would on a desktop (a bare X
        server has no window manager to give it): until then the page reports no focus, and no
        element shows it."""
        self.session.switch_to_window(self.session.window_handle())
        self.wait_until("document.hasFocus()")

    def press(self, *keys):
        """Presses and releases each key in turn on the keyboard, as the user would (real key
        events to whatever has the focus): a character, or one of KEYS' names ("Tab",
        "Shift+Tab", "Enter", "Space")."""
        steps = []
        for key in keys:
            held = ["\ue008"] if key.startswith("Shift+") else []
            name = key.removeprefix("Shift+")
            value = KEYS.get(name, name)
            steps += [{"type": "keyDown", "value": k} for k in held + [value]]
            steps += [{"type": "keyUp", "value": k} for k in [value] + held]
        self.session.actions([{"type": "key", "id": "keyboard", "actions": steps}])

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge, as the page does; gives {"ok": value}
        or {"err": text}."""
        return self.js_async(
            "const done = arguments[arguments.length - 1];"
            "window.__HOST__.invoke(arguments[0], arguments[1])"
            ".then((ok) => done({ ok }), (err) => done({ err: String(err) }));",
            command, args if args is not None else {})

    # -- time ----------------------------------------------------------------------------------

    def advance(self, ms):
        """Moves the tests' clock `ms` milliseconds on (fake_time=True), running the timers
        that fall due; gives how many ran."""
        return self.js("return window.__sorvaneClock.advance(arguments[0]);", ms)

    def frames(self, count=2):
        """Waits for `count` animation frames of the display."""
        self.js_async(
            "const done = arguments[arguments.length - 1]; let n = arguments[0];"
            "const step = () => (--n <= 0 ? done(true) : requestAnimationFrame(step));"
            "requestAnimationFrame(step);", count)

    # -- pictures ------------------------------------------------------------------------------

    def screenshot(self, name):
        """The window as the X server shows it, after two animation frames, saved as
        `<out>/<name>.png`; gives the path. (WebDriver's own screenshot hangs on a static page
        when the web view does not composite, so X takes it.)"""
        self.frames(2)
        self.out_dir.mkdir(parents=True, exist_ok=True)
        path = self.out_dir / f"{name}.png"
        env = dict(os.environ, DISPLAY=self.display)
        info = subprocess.run(["xwininfo", "-name", self.title()], env=env, capture_output=True,
                              text=True, timeout=10)
        window_id = next((line.split()[3] for line in info.stdout.splitlines()
                          if line.startswith("xwininfo: Window id:")), None)
        if window_id is None:
            raise AssertionError(f"no window named {self.title()!r}: {info.stderr.strip()}")
        # An explicit window id: import never waits for a click to choose one.
        subprocess.run(["import", "-window", window_id, str(path)], env=env, check=True,
                       timeout=30)
        return path

    def title(self):
        return self.session.title()


def pixel(png, x, y):
    """The colour of one pixel of a screenshot as "#rrggbb"."""
    out = subprocess.run(
        ["convert", str(png), "-format", f"%[hex:p{{{x},{y}}}]", "info:"],
        capture_output=True, text=True, check=True, timeout=30).stdout.strip()
    return "#" + out[:6].lower()


def _xpath_literal(text):
    if "'" not in text:
        return f"'{text}'"
    if '"' not in text:
        return f'"{text}"'
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in text.split("'")) + ")"


def _wait_listening(target, timeout):
    """Waits until something listens on `target` ("127.0.0.1:PORT"): an application that is
    starting opens its inspector server only once its web engine is set up, and a driver that
    comes earlier may wait for it forever."""
    host, port = target.rsplit(":", 1)
    wanted = f"{socket.inet_aton(host)[::-1].hex().upper()}:{int(port):04X}"
    deadline = time.monotonic() + timeout
    while True:
        with open("/proc/net/tcp") as f:
            # local address and state (0A: listening) of every IPv4 socket
            if any(cols[1] == wanted and cols[3] == "0A"
                   for cols in (line.split() for line in f.readlines()[1:])):
                return
        if time.monotonic() > deadline:
            raise RuntimeError(f"nothing listens on {target}")
        time.sleep(0.05)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _end_group(proc, grace=5):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait(timeout=grace)
