#!/usr/bin/python3
"""Shows one address in a window of the application's web engine, set up as the application sets
up its window (WebKitGTK 4.1, 1180 x 800, rendering in software), and quits when the page's title
becomes "sorvane-bench-done". Used by canvas.bench.ts under xvfb-run.

    webkit_window.py URL
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gtk, WebKit2  # noqa: E402

DONE_TITLE = "sorvane-bench-done"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    window = Gtk.Window(title="Sorvane")
    window.set_default_size(1180, 800)
    view = WebKit2.WebView()
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)

    def on_title(*_):
        if view.get_title() == DONE_TITLE:
            Gtk.main_quit()

    view.connect("notify::title", on_title)
    window.connect("destroy", Gtk.main_quit)
    window.add(view)
    view.load_uri(sys.argv[1])
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
