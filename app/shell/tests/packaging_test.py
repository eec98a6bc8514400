#!/usr/bin/env python3
"""The application's files as a user's system receives them.

    packaging_test.py icons DIR                    the icon files drawn at build time (DIR/icons)
    packaging_test.py install CMAKE BUILD IDENTIFIER   `cmake --install BUILD` into a temporary
                                                       prefix
    packaging_test.py bundle CMAKE IDENTIFIER ARGS...  a bundle laid out by `CMAKE ARGS...` (the
                                                       layout script and its parts)
"""
import os
import plistlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

ARGS = []


def png_size(data):
    """The width and height of a PNG, after checking its signature and every chunk's CRC."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, size, types = 8, None, []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind!r}"
        if kind == b"IHDR":
            size = struct.unpack(">II", body[:8])
            assert body[8:10] == bytes([8, 6]), "not 8-bit RGBA"
        types.append(kind)
        pos += 12 + length
    assert types[0] == b"IHDR" and types[-1] == b"IEND" and pos == len(data), types
    return size


def icns_entries(data):
    """{type: PNG size} of a macOS icon family."""
    assert data[:4] == b"icns", "not an icon family"
    assert struct.unpack(">I", data[4:8])[0] == len(data), "length field"
    entries, pos = {}, 8
    while pos < len(data):
        kind = data[pos:pos + 4].decode()
        (length,) = struct.unpack(">I", data[pos + 4:pos + 8])
        entries[kind] = png_size(data[pos + 8:pos + length])
        pos += length
    assert pos == len(data)
    return entries


def ico_sizes(data):
    """The (width, height) of each entry of a Windows icon, checked against its PNG."""
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    assert (reserved, kind) == (0, 1), "not an icon"
    sizes = []
    for i in range(count):
        w, h, _, _, planes, bits, length, offset = struct.unpack(
            "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        w, h = w or 256, h or 256
        assert (planes, bits) == (1, 32)
        assert png_size(data[offset:offset + length]) == (w, h)
        sizes.append((w, h))
    return sizes


def corner_and_edge_alpha(data):
    """The alpha of the top-left pixel and of the middle of the left edge of an unfiltered RGBA
    PNG (as the icon generator writes them)."""
    w, h = png_size(data)
    idat, pos = b"", 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        if data[pos + 4:pos + 8] == b"IDAT":
            idat += data[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + 4 * w
    row = raw[(h // 2) * stride:(h // 2 + 1) * stride]
    assert raw[0] == 0 and row[0] == 0, "filtered rows"
    return raw[4], row[4]


class Icons(unittest.TestCase):
    def test_every_icon_file_has_its_size(self):
        icons = Path(ARGS[0]) / "icons"
        for name, side in [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256),
                           ("icon.png", 512)]:
            with self.subTest(name):
                data = (icons / name).read_bytes()
                self.assertEqual(png_size(data), (side, side))
                # The mark's rounded square: a transparent corner, an opaque edge.
                self.assertEqual(corner_and_edge_alpha(data), (0, 255))
        self.assertEqual(icns_entries((icons / "icon.icns").read_bytes()), {
            "icp4": (16, 16), "icp5": (32, 32), "ic11": (32, 32), "ic12": (64, 64),
            "ic07": (128, 128), "ic13": (256, 256), "ic08": (256, 256), "ic14": (512, 512),
            "ic09": (512, 512), "ic10": (1024, 1024)})
        self.assertEqual(ico_sizes((icons / "icon.ico").read_bytes()),
                         [(16, 16), (32, 32), (48, 48), (256, 256)])


class Install(unittest.TestCase):
    def test_install_puts_the_application_its_desktop_entry_and_icons(self):
        cmake, build, identifier = ARGS
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run([cmake, "--install", build, "--prefix", prefix], check=True,
                           capture_output=True)
            root = Path(prefix)
            installed = sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())
            icons = [f"share/icons/hicolor/{s}x{s}/apps/{identifier}.png"
                     for s in (128, 256, 32, 512)]
            self.assertEqual(installed, sorted(
                ["bin/sorvane", f"share/applications/{identifier}.desktop", *icons]))
            self.assertTrue(os.access(root / "bin/sorvane", os.X_OK))
            for icon in icons:
                side = int(icon.split("/")[3].split("x")[0])
                self.assertEqual(png_size((root / icon).read_bytes()), (side, side))

            entry = root / f"share/applications/{identifier}.desktop"
            validator = shutil.which("desktop-file-validate")
            self.assertIsNotNone(validator, "desktop-file-validate (desktop-file-utils) missing")
            r = subprocess.run([validator, str(entry)], capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
            keys = dict(line.split("=", 1) for line in entry.read_text().splitlines()
                        if "=" in line)
            self.assertEqual(keys["Exec"], "sorvane")
            self.assertEqual(keys["Icon"], identifier)
            self.assertEqual(keys["Name"], "Sorvane")


class Bundle(unittest.TestCase):
    def test_the_info_plist_names_the_icon_file_the_bundle_carries(self):
        cmake, identifier, *cmake_args = ARGS
        with tempfile.TemporaryDirectory() as work:
            app = Path(work) / "Sorvane.app"
            subprocess.run([cmake, f"-DBUNDLE={app}", *cmake_args], check=True)
            contents = app / "Contents"
            with open(contents / "Info.plist", "rb") as f:
                info = plistlib.load(f)
            self.assertEqual(info["CFBundleIdentifier"], identifier)
            icon = contents / "Resources" / info["CFBundleIconFile"]
            self.assertEqual(icns_entries(icon.read_bytes())["ic10"], (1024, 1024))
            self.assertTrue(os.access(contents / "MacOS" / info["CFBundleExecutable"], os.X_OK))


if __name__ == "__main__":
    mode, ARGS[:] = sys.argv[1], sys.argv[2:]
    case = {"icons": Icons, "install": Install, "bundle": Bundle}[mode]
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
