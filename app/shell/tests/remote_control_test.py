#!/usr/bin/env python3
"""The shipped application cannot be driven from outside through the web engine's remote
inspector: started with WEBKIT_INSPECTOR_SERVER or WEBKIT_INSPECTOR_HTTP_SERVER set, it opens no
inspector server and its web engine processes do not inherit the variable. The test-only
sorvane-e2e, which keeps the variables on purpose, shows that the check sees a server when one
is opened.

    remote_control_test.py SORVANE SORVANE_E2E
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[3] / "window_e2e"))
from harness.display import display  # noqa: E402

VARIABLES = ("WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER")
LIMIT = 30  # seconds for a window to come up on a loaded machine


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def descendants(pid):
    """Process ids below `pid`, with their command names."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(ppid, []).append((int(entry), name))
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child[0])
    return out


def environment_of(pid):
    try:
        raw = Path(f"/proc/{pid}/environ").read_bytes()
    except OSError:
        return None
    return dict(e.split(b"=", 1) for e in raw.split(b"\0") if b"=" in e)


def start(binary, variable, port, home):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "DISPLAY": display(),
        "HOME": home,
        "XDG_CONFIG_HOME": f"{home}/.config",
        "XDG_CACHE_HOME": f"{home}/.cache",
        "XDG_DATA_HOME": f"{home}/.local/share",
        "XDG_RUNTIME_DIR": home,
        "NO_AT_BRIDGE": "1",
        "SORVANE_E2E": "1",
        variable: f"127.0.0.1:{port}",
    }
    return subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def stop(proc):
    try:
        os.killpg(proc.pid, 9)
    except ProcessLookupError:
        pass
    proc.wait(timeout=10)


def check(binary, variable, expect_server):
    """Starts `binary` with `variable` naming a free port; gives a failure text or None."""
    port = free_port()
    with tempfile.TemporaryDirectory(prefix="sorvane-inspector-") as home:
        proc = start(binary, variable, port, home)
        try:
            deadline = time.monotonic() + LIMIT
            web = None
            opened = False
            # Until both web engine processes run and a moment after (the server, if any, is
            # opened by then: with sorvane-e2e it listens before the web process starts).
            while time.monotonic() < deadline and proc.poll() is None:
                opened = opened or listening(port)
                # (Command names are cut to 15 characters.)
                names = {name: pid for pid, name in descendants(proc.pid)}
                if web is None and "WebKitWebProces" in names and "WebKitNetworkPr" in names:
                    web = names
                    deadline = min(deadline, time.monotonic() + 2)
                if opened and expect_server:
                    break
                time.sleep(0.1)
            name = os.path.basename(binary)
            if proc.poll() is not None:
                return f"{name} ended early with status {proc.returncode}"
            if expect_server:
                return None if opened else f"{name}: no inspector server on {variable}'s port"
            if opened:
                return f"{name} opened an inspector server ({variable})"
            if web is None:
                return f"{name}: the web engine's processes did not start within {LIMIT} s"
            for process, pid in web.items():
                env = environment_of(pid)
                if env is not None and variable.encode() in env:
                    return f"{name}: {process} inherited {variable}"
            return None
        finally:
            stop(proc)


def main(shipped, test_only):
    failures = []
    for variable in VARIABLES:
        for binary, expect in ((test_only, True), (shipped, False)):
            failure = check(binary, variable, expect)
            print(f"{'FAIL' if failure else 'ok'}: {os.path.basename(binary)} {variable}"
                  + (f": {failure}" if failure else ""))
            if failure:
                failures.append(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
