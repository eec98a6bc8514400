"""The window's bridge with messages the native side cannot take whole."""

from harness import WindowTest

# Hands the bridge `detail` as a call of the page, as any script of the page could, and gives
# the reply [id, ok, text] for `id` (or "never answered" after five seconds).
RAW_CALL = """
const [id, detail, done] = arguments;
const timer = setTimeout(() => done('never answered'), 5000);
window.addEventListener('__host_reply', (e) => {
  const m = JSON.parse(e.detail);
  if (m[0] === id) { clearTimeout(timer); done(m); }
});
window.dispatchEvent(new CustomEvent('__host_call', { detail }));
"""


def nested(levels):
    return '{"a":' * levels + "1" + "}" * levels


class Bridge(WindowTest):
    def test_settings_nested_60000_deep_are_refused_and_nothing_is_saved(self):
        home = self.make_home()
        saved = home.settings(quarantine_days=7).read_bytes()
        w = self.open_window(home)
        detail = '{"id":424242,"cmd":"set_settings","args":{"settings":' + nested(60000) + "}}"
        self.assertEqual(
            w.js_async(RAW_CALL, 424242, detail),
            [424242, False,
             "invalid args `settings` for command `set_settings`: recursion limit exceeded"])
        # The application goes on, with the settings as they were.
        self.assertEqual((home.data_dir / "settings.json").read_bytes(), saved)
        self.assertEqual(w.invoke("get_settings"),
                         {"ok": {"protected_dirs": [], "quarantine_days": 7}})
