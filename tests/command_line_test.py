#!/usr/bin/env python3
"""Every program of the tree on the command line: --help prints its usage on standard output and
exits 0, --version (where the program has one) prints its name and the project's version and
exits 0, and an unknown option is refused with the usage on standard error and a non-zero status.
None of them opens a window or waits for input meanwhile: they run without a display, with
standard input closed.

    command_line_test.py VERSION NAME=PATH...
"""
import os
import subprocess
import sys
import tempfile
import unittest

# name: (how its usage line begins, the first word of its --version line or None)
PROGRAMS = {
    "sorvane": ("uso: sorvane ", "Sorvane"),
    "sorvane-headless": ("uso: sorvane-headless ", "sorvane-headless"),
    "sorvane-e2e": ("uso: SORVANE_E2E=1 sorvane-e2e ", "sorvane-e2e"),
    "sorvane-update-fixture": ("usage: sorvane-update-fixture ", None),
    "sorvane-gen-home": ("usage: sorvane-gen-home ", None),
    "sorvane-gen-chain": ("usage: sorvane-gen-chain ", None),
    "sorvane-bench": ("usage: sorvane-bench ", None),
    "sorvane-bench-core": ("usage: sorvane-bench-core ", None),
    "sorvane-bench-naive": ("usage: sorvane-bench-naive ", None),
    "sorvane-bench-cleanup": ("usage: sorvane-bench-cleanup ", None),
    "host_window_probe": ("usage: host_window_probe ", None),
    "sorvane_icon_gen": ("usage: sorvane_icon_gen ", None),
    "fuzz_settings": ("usage: ", None),
    "fuzz_catalog": ("usage: ", None),
    "fuzz_args": ("usage: ", None),
    "fuzz_message": ("usage: ", None),
}

# The programs that start as the application does: they pass over the process serial number
# ("-psn_" and digits) that macOS's launcher may add when the application is opened from the
# Finder, wherever it stands among their arguments.
LIKE_THE_APPLICATION = ("sorvane", "sorvane-headless", "sorvane-e2e")
LAUNCHER_ARGUMENT = "-psn_0_12345"

VERSION = ""
PATHS = {}


def run(path, *args, home=None):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SORVANE_E2E")}
    if home is not None:
        env.update(HOME=home, XDG_RUNTIME_DIR=home)
    return subprocess.run([path, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=60)


class CommandLine(unittest.TestCase):
    def test_every_program_given_is_in_the_table(self):
        self.assertLessEqual(set(PATHS), set(PROGRAMS))

    def test_help(self):
        for name, path in PATHS.items():
            with self.subTest(name):
                r = run(path, "--help")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(PROGRAMS[name][0]), r.stdout)
                self.assertEqual(r.stderr, "")

    def test_version(self):
        for name, path in PATHS.items():
            word = PROGRAMS[name][1]
            if word is None:
                continue
            with self.subTest(name):
                r = run(path, "--version")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, f"{word} {VERSION}\n")

    def test_unknown_option(self):
        for name, path in PATHS.items():
            with self.subTest(name):
                r = run(path, "--bogus")
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(PROGRAMS[name][0], r.stderr)
                self.assertEqual(r.stdout, "")

    def test_launcher_argument_is_passed_over(self):
        for name in LIKE_THE_APPLICATION:
            if name not in PATHS:
                continue
            path, word = PATHS[name], PROGRAMS[name][1]
            with self.subTest(name):
                for args in ([LAUNCHER_ARGUMENT, "--version"], ["--version", LAUNCHER_ARGUMENT]):
                    r = run(path, *args)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stdout, f"{word} {VERSION}\n")
                # Started for real it goes as far as without the argument: without a display
                # the application stops at its window, sorvane-e2e without SORVANE_E2E, the
                # driver at the end of its (closed) input.
                with tempfile.TemporaryDirectory() as home:
                    plain = run(path, home=home)
                    given = run(path, LAUNCHER_ARGUMENT, home=home)
                self.assertEqual((given.returncode, given.stdout, given.stderr),
                                 (plain.returncode, plain.stdout, plain.stderr))

    def test_other_short_options_are_still_refused(self):
        for name in LIKE_THE_APPLICATION:
            if name not in PATHS:
                continue
            for arg in ("-x", "-psn", "-psn0_1", "--psn_0_1", "-PSN_0_1"):
                with self.subTest(name, arg=arg):
                    r = run(PATHS[name], arg)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(PROGRAMS[name][0], r.stderr)
                    self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    VERSION = sys.argv[1]
    for arg in sys.argv[2:]:
        name, _, path = arg.partition("=")
        PATHS[name] = path
    unittest.main(argv=sys.argv[:1], verbosity=2)
