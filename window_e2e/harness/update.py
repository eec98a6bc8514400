"""A newer version for the window's update scenarios: sorvane-update-fixture lays out the
installed application bundle and serves a signed update of it over loopback HTTPS."""

import json
import os
import select
import subprocess


class UpdateSite:
    """Starts `<bin>/sorvane-update-fixture --dir <home>/outside/update ...` and reads its one
    JSON line: endpoint, pubkey, ca_file, bundle, executable, version (the attributes of the
    same names). `executable`: the file copied into the bundle as its executable (e.g.
    sorvane-e2e, to start the window from inside the bundle); without it the bundle holds a
    script that records the arguments of a restart in <dir>/Applications/restarted.args.
    download_pause_ms: the archive's 16 KiB pieces are sent that far apart (a download that
    lasts long enough for its progress to be seen)."""

    def __init__(self, bin_dir, home, version="0.1.2", bad_signature=False, executable=None,
                 download_pause_ms=None):
        self.dir = home.outside / "update"
        args = [str(bin_dir / "sorvane-update-fixture"), "--dir", str(self.dir), "--version", version]
        if executable is not None:
            args += ["--executable", str(executable)]
        if bad_signature:
            args.append("--bad-signature")
        if download_pause_ms is not None:
            args += ["--download-pause", str(download_pause_ms)]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([self.proc.stdout], [], [], 60)
        line = self.proc.stdout.readline() if ready else b""
        if not line:
            self.close()
            raise RuntimeError("sorvane-update-fixture gave no address")
        info = json.loads(line)
        self.endpoint = info["endpoint"]
        self.pubkey = info["pubkey"]
        self.ca_file = info["ca_file"]
        self.bundle = info["bundle"]
        self.executable = info["executable"]
        self.version = info["version"]

    def options(self, running_executable=None):
        """sorvane-e2e's options that point the update component at this site; with
        `running_executable`, that path is taken as the running executable (the bundle check,
        the install and the restart act on it)."""
        opts = ["--update-endpoint", self.endpoint, "--update-pubkey", self.pubkey,
                "--update-ca", self.ca_file]
        if running_executable is not None:
            opts += ["--update-executable", str(running_executable)]
        return opts

    def instances(self, home):
        """The processes that run the bundle's executable file on `home` (its path, as the
        system reports it for each process, and HOME), as {pid: environment}. An instance that
        an installed update replaced reports the path its old bundle was moved to, so it is no
        longer among them."""
        found = {}
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{name}/exe") != self.executable:
                    continue
                with open(f"/proc/{name}/environ", "rb") as f:
                    pairs = [e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e]
            except OSError:
                continue
            env = {k.decode(errors="replace"): v.decode(errors="replace") for k, v in pairs}
            if env.get("HOME") == str(home.path):
                found[int(name)] = env
        return found

    def close(self):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
