"""The update banner in the real window: the application installed as a bundle in a temporary
folder finds a newer signed version on a loopback HTTPS site, downloads and installs it, and the
newer program starts in its place; with a bad signature nothing is installed.

The installed and the offered bundle hold the same program (sorvane-e2e); with
--version-from-bundle it reports the version of the bundle it runs from, so the program started
after the install tells which bundle it came from."""

import hashlib
import os
import re
import signal
import time

from harness import WindowTest, binary, pixel

# The banner's text block with the offer: the sentence, then the notes' first line.
OFFERED = ("Nova versão 0.1.2 disponível. Você está na 0.1.1. Deseja atualizar agora?"
           "Novidades da versão 0.1.2")
SECURITY = ("A atualização não passou na conferência de segurança e não foi instalada. "
            "Baixe a versão nova pelo site.")

# From here on the page keeps every text the banner shows, in order (a change of the text block
# is seen when it happens, however short the phase), and every update event the native side
# sends (a phase that the page passes through within one task is never drawn).
RECORD = """
window.__bannerTexts = [];
const note = () => {
  const block = document.querySelector('.upd-text');
  const text = block ? block.textContent : null;
  if (text !== window.__bannerTexts.at(-1)) window.__bannerTexts.push(text);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
note();
window.__updateEvents = [];
for (const name of ['update_progress', 'update_installing']) {
  window.__HOST__.listen(name, (e) => window.__updateEvents.push([name, e.payload]));
}
"""

# Answers the recorded texts and events as soon as a text holds arguments[0] (at once: after
# an installed update the process ends soon).
RECORDED_UNTIL = """
const [wanted, done] = [arguments[0], arguments[arguments.length - 1]];
const look = () => window.__bannerTexts.some((t) => t && t.includes(wanted))
  ? done({ texts: window.__bannerTexts, events: window.__updateEvents }) : setTimeout(look, 5);
look();
"""


def fingerprint(root):
    """Every entry below `root` with its type, permission bits, modification time and content
    (or link target): equal fingerprints mean an unchanged tree."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if os.path.islink(path):
                what = "link " + os.readlink(path)
            elif os.path.isdir(path):
                what = "folder"
            else:
                with open(path, "rb") as f:
                    what = "file " + hashlib.sha256(f.read()).hexdigest()
            entries[os.path.relpath(path, root)] = (what, st.st_mode, st.st_mtime_ns)
    return entries


def percents(texts):
    """The download's percentages among the banner's texts, in order."""
    return [int(m[1]) for m in (re.search(r" · (\d+)%$", t or "") for t in texts) if m]


class Update(WindowTest):
    def start(self, home, **site_options):
        """The bundle laid out with sorvane-e2e as its executable, the window started from it
        and pointed at the site; gives the site and the window once the offer shows."""
        site = self.update_site(home, version="0.1.2", executable=binary(), **site_options)
        w = self.open_window(home, executable=site.executable,
                             options=site.options() + ["--version-from-bundle"])
        self.assertEqual(w.invoke("app_version"), {"ok": "0.1.1"})
        # the banner's first check, 4 s after the page started
        w.wait_text("Nova versão 0.1.2 disponível.", css=".upd", timeout=30)
        self.assertEqual(w.js("return document.querySelector('.upd-text').textContent"), OFFERED)
        return site, w

    def assert_download_announced(self, events):
        """The progress events count up to the announced length, then "update_installing"."""
        self.assertEqual(events[-1], ["update_installing", None])
        progress = [payload for name, payload in events[:-1]]
        self.assertTrue(progress)
        self.assertEqual({name for name, _ in events[:-1]}, {"update_progress"})
        done = [p["done"] for p in progress]
        self.assertEqual(done, sorted(set(done)))
        self.assertEqual({p["total"] for p in progress}, {done[-1]})

    def test_a_newer_version_is_installed_and_starts_in_place(self):
        home = self.make_home()
        # a download of a few seconds, so that its progress is drawn
        site, w = self.start(home, download_pause_ms=5)
        w.screenshot("offered")
        [old_pid] = site.instances(home)
        before = fingerprint(site.bundle)

        w.js(RECORD)
        w.click(text="Atualizar agora", tag="button")
        w.wait_until("/^Baixando a versão 0\\.1\\.2 · [1-4]\\d%$/.test("
                     "document.querySelector('.upd-text').textContent)", timeout=30)
        w.screenshot("downloading")
        recorded = w.js_async(RECORDED_UNTIL, "Instalando")
        texts = recorded["texts"]
        installing = ("Instalando a versão 0.1.2. O Sorvane vai fechar e abrir sozinho em "
                      "instantes.")
        self.assertEqual(texts[0], OFFERED)
        self.assertEqual(texts[-1], installing)
        downloading = texts[1:-1]
        self.assertTrue(downloading, texts)
        for t in downloading:
            self.assertRegex(t, r"^Baixando a versão 0\.1\.2( …| · \d+%)$")
        # the download's progress is shown as it comes, up to the whole archive
        shown = percents(downloading)
        self.assertTrue(shown, texts)
        self.assertEqual(shown, sorted(shown))
        self.assertLessEqual(shown[-1], 100)
        self.assert_download_announced(recorded["events"])

        # The old instance ends and the installed bundle's program starts in its place.
        new = {}
        deadline = time.monotonic() + 60
        while not new and time.monotonic() < deadline:
            new = {pid: env for pid, env in site.instances(home).items() if pid != old_pid}
            time.sleep(0.1)
        self.assertEqual(len(new), 1, "no new instance started from the bundle")
        [(pid, env)] = new.items()
        self.addCleanup(_end, pid)
        self.assertTrue(_ends(old_pid), "the old instance did not end")
        with open(os.path.join(site.bundle, "Contents", "Resources", "marker.txt")) as f:
            self.assertEqual(f.read(), "version 0.1.2")
        self.assertNotEqual(fingerprint(site.bundle), before)
        # nothing but the bundle is left beside it
        self.assertEqual(os.listdir(os.path.dirname(site.bundle)), ["Sorvane.app"])

        restarted = self.attach_window(home, env["WEBKIT_INSPECTOR_SERVER"])
        restarted.wait_until("document.readyState === 'complete'")
        self.assertEqual(restarted.invoke("app_version"), {"ok": "0.1.2"})
        # it is the newest now: its own check finds nothing, and its banner stays hidden
        self.assertEqual(restarted.invoke("update_check"), {"ok": None})
        restarted.wait_until("performance.now() > 6000", timeout=30)
        self.assertIsNone(restarted.js("return document.querySelector('.upd')"))
        shot = restarted.screenshot("restarted")
        # the simple mode's stage at the top, no banner above it
        self.assertEqual(pixel(shot, 5, 5), "#171717")

    def test_a_bad_signature_installs_nothing(self):
        home = self.make_home(dark=True)
        site, w = self.start(home, bad_signature=True)
        [pid] = site.instances(home)
        before = fingerprint(site.bundle)

        w.js(RECORD)
        w.click(text="Atualizar agora", tag="button")
        recorded = w.js_async(RECORDED_UNTIL, "Atualização interrompida.")
        texts = recorded["texts"]
        self.assertEqual(texts[-1], f"Atualização interrompida. {SECURITY}")
        # the download was complete, and the install announced, before the signature failed
        self.assert_download_announced(recorded["events"])
        buttons = w.js("return [...document.querySelectorAll('.upd button')].map((b) => b.textContent)")
        self.assertEqual(buttons, ["Tentar de novo", "Baixar do site", "Depois"])
        shot = w.screenshot("bad-signature-dark")
        # the banner across the top, in its dark colour of the dark appearance
        self.assertEqual(pixel(shot, 5, 5), "#0f1110")

        self.assertEqual(fingerprint(site.bundle), before)
        self.assertEqual(os.listdir(os.path.dirname(site.bundle)), ["Sorvane.app"])
        self.assertEqual(list(site.instances(home)), [pid])
        self.assertEqual(w.invoke("app_version"), {"ok": "0.1.1"})


def _ends(pid, timeout=30):
    """Whether process `pid` ends (or is only waiting to be collected) within `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:
            return True
        time.sleep(0.05)
    return False


def _end(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
