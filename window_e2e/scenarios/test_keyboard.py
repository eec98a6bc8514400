"""The window from the keyboard: Tab reaches the controls with a ring that stands out from the
surface they lie on, in both appearances, and an open dialog keeps the focus inside itself, with
the control that opened it focused again when it closes."""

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
