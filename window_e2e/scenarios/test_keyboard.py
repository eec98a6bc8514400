"""The window from the keyboard: Tab reaches the controls with a ring that stands out from the
surface they lie on, in both appearances, and an open dialog keeps the focus inside itself, with
the control that opened it focused again when it closes. A control that goes away leaves the
focus on the nearest place (the run's status, the new mode's or view's heading, the next row),
never on the page's body; a restore refused while another copy holds the quarantine frees the
view as soon as the refusal comes."""

import fcntl
import os

from harness import PLUTIL, WindowTest, pgrep

PETROL = "rgb(8, 119, 109)"
TURQUOISE = "rgb(84, 228, 210)"

# The focused element: what it is, and the ring it draws.
FOCUSED = """
const e = document.activeElement;
const s = getComputedStyle(e);
return {
  text: e.textContent.replace(/\\s+/g, ' ').trim(),
  ring: [s.outlineStyle, s.outlineWidth, s.outlineColor].join(' '),
  behind: document.getElementById('root').contains(e) && !!document.querySelector('.modal'),
};
"""

# Where the focus is: "body", a heading that took it ("heading: " and its text) or a control ("row
# <its row's title>: " and its text, for a control inside a list's row).
FOCUS_AT = """
const e = document.activeElement;
if (!e || e === document.body) return 'body';
const text = (n) => n.textContent.replace(/\\s+/g, ' ').trim();
if (e.hasAttribute('data-heading')) return 'heading: ' + text(e);
const row = e.closest('.row');
return (row ? 'row ' + text(row.querySelector('.t')) + ': ' : '') + text(e);
"""

# Every change of the quarantine view from now on, as what it shows then: the error note, whether
# an action still says it is working, how many buttons are disabled, whether the view is reading.
WATCH_QUARANTINE = """
window.__states = [];
const page = document.querySelector('.main .page');
const note = () => { const n = page.querySelector('.note.err'); return n ? n.textContent : null; };
new MutationObserver(() => window.__states.push({
  error: note(),
  working: !!page.querySelector('.working'),
  disabled: page.querySelectorAll('button:disabled').length,
  reading: page.getAttribute('aria-busy') === 'true',
})).observe(page, { subtree: true, childList: true, characterData: true, attributes: true });
"""

BUSY = ("operação recusada por segurança: outra cópia do Sorvane está usando a quarentena; "
        "tente de novo em instantes")


class Keyboard(WindowTest):
    def tab_to(self, w, text):
        """Presses Tab until the control reading `text` has the focus; gives its ring."""
        for _ in range(40):
            w.press("Tab")
            focused = w.js(FOCUSED)
            if focused["text"] == text:
                return focused["ring"]
        self.fail(f"Tab never reached {text!r}")

    def test_rings_light(self):
        self.rings(dark=False)

    def test_rings_dark(self):
        self.rings(dark=True)

    def rings(self, dark):
        home = self.make_home(dark=dark)
        home.file(".Trash/Exports antigos/a.mov", size=1 << 20)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        w.wait_text("Acelerar")
        w.focus()
        # the simple mode is dark in both appearances: the ring is turquoise there
        scheme = "dark" if dark else "light"
        self.assertEqual(self.tab_to(w, "Modo avançado"), f"solid 2px {TURQUOISE}")
        w.screenshot(f"stage-focus-{scheme}")
        w.press("Enter")
        w.wait_text("Análise feita em", timeout=60)
        accent = TURQUOISE if dark else PETROL
        self.assertEqual(self.tab_to(w, "Quarentena"), f"solid 2px {accent}")
        w.screenshot(f"sidebar-focus-{scheme}")
        w.press("Enter")

        # Something in the quarantine, moved there through the native side.
        report = w.invoke("scan_disk", {"fast": True})["ok"]
        w.invoke("execute_cleanup", {"ids": [i["id"] for i in report["items"] if i["rule_id"] == "trash"]})
        w.click(text="Início", tag="button")
        w.click(text="Quarentena", tag="button")
        w.wait_text("Esvaziar quarentena", css=".btn-row")

        self.assertEqual(self.tab_to(w, "Esvaziar quarentena"), f"solid 2px {accent}")
        w.press("Enter")
        w.wait_text("Esvaziar a quarentena?", css=".modal")
        self.assertEqual(w.js("return document.activeElement.className"), "modal")
        self.assertEqual(self.tab_to(w, "Cancelar"), f"solid 2px {accent}")
        # round and round inside the dialog, never behind its backdrop
        for key in ["Tab"] * 5 + ["Shift+Tab"] * 5:
            w.press(key)
            self.assertFalse(w.js(FOCUSED)["behind"], key)
        w.screenshot(f"dialog-focus-{scheme}")
        self.tab_to(w, "Cancelar")
        w.press("Enter")
        w.wait_until("!document.querySelector('.modal')")
        self.assertEqual(w.js(FOCUSED)["text"], "Esvaziar quarentena")

    def quarantined(self, home, w, names):
        """Moves Trash items named `names` into the quarantine through the native side and opens
        the quarantine view from the keyboard; gives the rows' titles."""
        report = w.invoke("scan_disk", {"fast": True})["ok"]
        w.invoke("execute_cleanup", {"ids": [i["id"] for i in report["items"] if i["rule_id"] == "trash"]})
        self.tab_to(w, "Quarentena")
        w.press("Enter")
        w.wait_until("document.querySelectorAll('.row').length === arguments[0]", len(names))
        return [f"Item na Lixeira: {n}" for n in names]

    def test_the_focus_stays_near_the_controls_that_go_light(self):
        self.focus_stays(dark=False)

    def test_the_focus_stays_near_the_controls_that_go_dark(self):
        self.focus_stays(dark=True)

    def focus_stays(self, dark):
        scheme = "dark" if dark else "light"
        home = self.make_home(dark=dark)
        home.file(".Trash/Exports antigos/a.mov", size=2 << 20)
        home.file(".Trash/foto.jpg", size=1 << 20)
        # the tests' clock holds the run at its first wait: it never cleans anything
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home), fake_time=True)
        w.wait_text("Acelerar")
        w.focus()

        # "Acelerar" goes with the run's start: its status takes the focus
        self.tab_to(w, "AcelerarAcelere sua máquina com a tecnologia de inteligência artificial")
        w.press("Enter")
        w.wait_text("Analisando as conexões", css=".stage-center h1")
        self.assertTrue(w.js("return document.activeElement.matches('.stage-center')"))
        w.screenshot(f"run-status-{scheme}")
        w.press("Shift+Tab")
        self.assertEqual(w.js(FOCUS_AT), "Modo avançado")

        # "Modo avançado" goes with the simple mode: the advanced mode's heading takes the focus,
        # the home view's once its report has come, and Tab goes on inside the view
        w.press("Enter")
        w.wait_text("Análise feita em", timeout=60)
        w.wait_until("document.activeElement.matches('.main [data-heading]')")
        self.assertTrue(w.js(FOCUS_AT).startswith("heading: "), w.js(FOCUS_AT))
        w.screenshot(f"home-heading-{scheme}")
        w.press("Tab")
        self.assertEqual(w.js(FOCUS_AT), "Analisar de novo")

        # a view chosen in the sidebar: its heading; Tab goes on to its first row
        first, second = self.quarantined(home, w, ["Exports antigos", "foto.jpg"])
        self.assertEqual(w.js(FOCUS_AT), "heading: Em quarentena")
        w.press("Tab")
        self.assertEqual(w.js(FOCUS_AT), f"row {first}: Restaurar")

        # the restored row goes: "Restaurar" of the row that takes its place, with its ring
        w.press("Enter")
        w.wait_until("document.querySelectorAll('.row').length === 1")
        w.wait_until("!document.querySelector('.row button:disabled')")
        self.assertEqual(w.js(FOCUS_AT), f"row {second}: Restaurar")
        accent = TURQUOISE if dark else PETROL
        self.assertEqual(w.js(FOCUSED)["ring"], f"solid 2px {accent}")
        w.screenshot(f"next-row-{scheme}")
        # and the last one: the view's heading
        w.press("Enter")
        w.wait_text("A quarentena está vazia.")
        self.assertEqual(w.js(FOCUS_AT), "heading: Em quarentena")
        w.screenshot(f"emptied-heading-{scheme}")

        # "← Voltar ao início" goes with the advanced mode: the simple mode's centre, then "Acelerar"
        self.tab_to(w, "← Voltar ao início")
        w.press("Enter")
        w.wait_text("Acelerar")
        self.assertTrue(w.js("return document.activeElement.matches('.stage-center')"))
        w.press("Tab")
        self.assertTrue(w.js(FOCUS_AT).startswith("Acelerar"), w.js(FOCUS_AT))

    def test_a_refused_restore_frees_the_view_as_the_refusal_comes(self):
        home = self.make_home()
        home.file(".Trash/Exports antigos/a.mov", size=2 << 20)
        home.file(".Trash/foto.jpg", size=1 << 20)
        w = self.open_window(home, plutil=PLUTIL, pgrep=pgrep(home))
        w.wait_text("Acelerar")
        w.focus()
        self.tab_to(w, "Modo avançado")
        w.press("Enter")
        w.wait_text("Análise feita em", timeout=60)
        first, second = self.quarantined(home, w, ["Exports antigos", "foto.jpg"])
        w.wait_until("!document.querySelector('.main .page[aria-busy]')")
        w.press("Tab")
        self.assertEqual(w.js(FOCUS_AT), f"row {first}: Restaurar")

        # Another copy of the program holds the quarantine: the restore and the reading after it
        # each wait the lock out (10 s) and are refused.
        lock = os.open(home.data_dir / "Quarantine" / "index.lock", os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
            w.js(WATCH_QUARANTINE)
            w.press("Enter")
            w.wait_text(BUSY, css=".note.err", timeout=60)
            states = w.js("return window.__states")
            working = [s for s in states if s["working"]]
            self.assertTrue(working, states)
            self.assertTrue(all(s["disabled"] == 4 and s["error"] is None for s in working), states)
            # the refusal comes: the working state and every disabled button go with it, while
            # the reading behind it still waits for the lock
            refused = next(s for s in states if s["error"] is not None)
            self.assertEqual(refused, {"error": BUSY, "working": False, "disabled": 0, "reading": True})
            # the control that started it has the keyboard again
            w.wait_until("!document.querySelector('.main .page button:disabled')")
            self.assertEqual(w.js(FOCUS_AT), f"row {first}: Restaurar")
        finally:
            os.close(lock)

        # The lock let go, the reading ends and the restore goes through from the keyboard.
        w.wait_until("!document.querySelector('.main .page[aria-busy]')", timeout=60)
        self.assertEqual(len(home.quarantine_index()), 2)
        w.press("Enter")
        w.wait_until("document.querySelectorAll('.row').length === 1", timeout=30)
        w.wait_until("!document.querySelector('.row button:disabled')")
        self.assertEqual(w.js(FOCUS_AT), f"row {second}: Restaurar")
        self.assertEqual(len(home.quarantine_index()), 1)
