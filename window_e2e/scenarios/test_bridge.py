"""The window's bridge with messages the native side cannot take whole."""

import json
from pathlib import Path

from harness import WindowTest

# The calls that the window and sorvane-headless answer alike (app/shell/tests/headless_test.cpp
# runs the same table); the text "<deep>" stands for arrays nested past the readers' bound.
MALFORMED_CALLS = Path(__file__).resolve().parents[2] / "app/shell/tests/malformed_calls.json"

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


def call_text(call_id, call):
    text = json.dumps({"id": call_id, **call}, ensure_ascii=False)
    return text.replace('"<deep>"', "[" * 200 + "]" * 200)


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

    def test_malformed_calls_are_answered_as_the_headless_driver_answers_them(self):
        w = self.open_window(self.make_home())
        for n, case in enumerate(json.loads(MALFORMED_CALLS.read_text(encoding="utf-8"))):
            call_id = 500000 + n
            reply = w.js_async(RAW_CALL, call_id, call_text(call_id, case["call"]))
            with self.subTest(case["what"]):
                self.assertEqual(reply[:2], [call_id, "ok" in case["reply"]], reply)
                got = {"ok": json.loads(reply[2])} if reply[1] else {"err": reply[2]}
                self.assertEqual(got, case["reply"])
