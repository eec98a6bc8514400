#!/usr/bin/env python3
"""Generates a C++ source file holding an asset table: every file under a folder, keyed by its
path from the folder ("/index.html", "/assets/index-abc.js"), compressed with Brotli, and found
in constant time through a minimal perfect hash (sorvane_host::AssetTable).

Usage: gen_assets.py --dir DIR --out FILE.cpp --function ns::name [--brotli PATH]
"""

import argparse
import os
import subprocess
import sys

MASK = 0xFFFFFFFF


def asset_hash(key: bytes, seed: int) -> int:
    """Must match sorvane_host::asset_hash."""
    h = (0x811C9DC5 ^ seed) & MASK
    for c in key:
        h ^= c
        h = (h * 0x01000193) & MASK
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & MASK
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & MASK
    h ^= h >> 16
    return h


def perfect_hash(keys):
    """Hash and displace: keys go to buckets by asset_hash(key, 0); each bucket, largest first,
    gets the first seed that puts all its keys into distinct free slots. Returns (seeds, slots)
    where slots[i] is the key stored at index i."""
    n = len(keys)
    buckets = [[] for _ in range(n)]
    for k in keys:
        buckets[asset_hash(k, 0) % n].append(k)
    seeds = [0] * n
    slots = [None] * n
    for b in sorted(range(n), key=lambda i: -len(buckets[i])):
        group = buckets[b]
        if not group:
            continue
        for seed in range(1, 1 << 24):
            places = [asset_hash(k, seed) % n for k in group]
            if len(set(places)) == len(places) and all(slots[p] is None for p in places):
                for k, p in zip(group, places):
                    slots[p] = k
                seeds[b] = seed
                break
        else:
            sys.exit("gen_assets: no perfect hash found")
    return seeds, slots


def compress(brotli: str, data: bytes) -> bytes:
    out = subprocess.run([brotli, "-c", "-q", "11", "-"], input=data, stdout=subprocess.PIPE,
                         check=True).stdout
    back = subprocess.run([brotli, "-d", "-c", "-"], input=out, stdout=subprocess.PIPE,
                          check=True).stdout
    if back != data:
        sys.exit("gen_assets: Brotli round trip failed")
    return out


def byte_rows(data: bytes, per_row: int = 32):
    for i in range(0, len(data), per_row):
        yield ",".join(str(b) for b in data[i:i + per_row])


def cpp_string(key: bytes) -> str:
    out = []
    for c in key:
        ch = chr(c)
        if ch in '"\\' or c < 0x20 or c > 0x7E or ch == "?":
            out.append("\\%03o" % c)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--function", required=True)
    ap.add_argument("--brotli", default="brotli")
    a = ap.parse_args()

    root = os.path.abspath(a.dir)
    if not os.path.isfile(os.path.join(root, "index.html")):
        sys.exit(f"gen_assets: {root}/index.html is missing: build the front-end first "
                 "(npm run build in app/)")

    files = {}
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            with open(full, "rb") as f:
                files[("/" + rel).encode()] = f.read()

    keys = sorted(files)
    seeds, slots = perfect_hash(keys)

    ns, _, fn = a.function.rpartition("::")
    lines = [
        f"// Generated from {os.path.basename(root)}/ by gen_assets.py. Do not edit.",
        "#include <cstdint>",
        "",
        '#include "sorvane_host/assets.hpp"',
        "",
        "namespace {",
    ]
    for i, key in enumerate(slots):
        data = compress(a.brotli, files[key])
        lines.append(f"// {key.decode(errors='replace')}: {len(data)} of {len(files[key])} bytes")
        lines.append(f"constexpr std::uint8_t kData{i}[] = {{")
        lines.extend(row + "," for row in byte_rows(data))
        lines.append("};")
        files[key] = (data, len(files[key]))
    lines.append("constexpr sorvane_host::AssetEntry kEntries[] = {")
    for i, key in enumerate(slots):
        _, size = files[key]
        lines.append(f"    {{{cpp_string(key)}, kData{i}, sizeof kData{i}, {size}}},")
    lines.append("};")
    lines.append("constexpr std::uint32_t kSeeds[] = {" + ", ".join(map(str, seeds)) + "};")
    lines.append("const sorvane_host::AssetTable kTable{kEntries, kSeeds};  // constant-initialised")
    lines.append("}  // namespace")
    lines.append("")
    if ns:
        lines.append(f"namespace {ns} {{")
    lines.append(f"const sorvane_host::AssetTable& {fn}() {{ return kTable; }}")
    if ns:
        lines.append(f"}}  // namespace {ns}")
    lines.append("")

    text = "\n".join(lines)
    # An unchanged table keeps its time stamp, so a page rebuilt with the same output compiles
    # and links nothing again.
    try:
        with open(a.out) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    tmp = a.out + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, a.out)


if __name__ == "__main__":
    main()
