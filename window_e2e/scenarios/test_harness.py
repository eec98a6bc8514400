"""The harness's own means: the tests' clock and the test-only update options reach the window."""

from harness import WindowTest


class FakeTime(WindowTest):
    def test_the_page_clock_moves_only_when_told(self):
        home = self.make_home()
        w = self.open_window(home, fake_time=True)
        start = w.js("return Date.now()")
        w.js("window.fired = []; setTimeout(() => fired.push('hour'), 3600000);"
             "setTimeout(() => fired.push('minute'), 60000);")
        # (The page's own timers, such as the update banner's first check, run on the way.)
        self.assertEqual(w.js("return fired"), [])
        w.advance(59999)
        self.assertEqual(w.js("return fired"), [])
        w.advance(1)
        self.assertEqual(w.js("return fired"), ["minute"])
        w.advance(3540000)
        self.assertEqual(w.js("return fired"), ["minute", "hour"])
        self.assertEqual(w.js("return Date.now()") - start, 3600000)
        # Scripts still run (the driver's own script timer is off).
        self.assertEqual(w.js_async("arguments[1](arguments[0] + 1)", 41), 42)


class UpdateOptions(WindowTest):
    def test_the_window_checks_the_fixture_site(self):
        home = self.make_home()
        site = self.update_site(home, version="0.2.0")
        w = self.open_window(home, options=site.options())
        reply = w.invoke("update_check")
        self.assertEqual(reply.get("ok", {}).get("version"), "0.2.0", reply)
        self.assertEqual(reply["ok"]["current"], "0.1.1")
