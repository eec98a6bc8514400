#!/usr/bin/python3
"""Shows one address in a window of the application's web engine, set up as the application sets
up its window (WebKitGTK 4.1, 1180 x 800, rendering in software), and quits when the page's title
becomes "sorvane-bench-done". Used by canvas.bench.ts under xvfb-run.

The window takes the focus at once, as a desktop gives it to a window that opens (a bare X server
gives none). Lines on standard input move the focus as the user would: "blur" brings another
window to the front, "focus" the page's window again.

    webkit_window.py URL
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

DONE_TITLE = "sorvane-bench-done"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    window = Gtk.Window(title="Sorvane")
    window.set_default_size(1180, 800)
    view = WebKit2.WebView()
    view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    # The window that takes the focus away: small, beside the page's, so that it hides nothing.
    other = Gtk.Window(title="Outra janela")
    other.set_default_size(160, 90)
    other.move(1100, 800)

    def on_title(*_):
        if view.get_title() == DONE_TITLE:
            Gtk.main_quit()

    def on_line(source, condition):
        line = source.readline() if condition & GLib.IO_IN else ""
        if not line:
            return False  # standard input closed: nothing more to do
        if line.strip() == "blur":
            other.show_all()
            other.present()
        elif line.strip() == "focus":
            window.present()
        return True

    view.connect("notify::title", on_title)
    window.connect("destroy", Gtk.main_quit)
    window.add(view)
    view.load_uri(sys.argv[1])
    window.show_all()
    window.present()
    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_line)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
