#!/usr/bin/python3
"""Writes held-out procedural materials (a seed that training never uses) with their true maps.

--out DIR      one set per material NAME: NAME_photo.png (8-bit sRGB photograph), NAME_normal.png
               (16-bit, (x, y, z) * 0.5 + 0.5 with y up the image, in R, G, B), NAME_height.png
               (16-bit, relative height stretched to the full range), NAME_roughness.png (16-bit)
--size N       side in pixels (the pipeline's working size is 1024)
--families F   comma-separated families (default: all), one material each
--seed S       held-out seed
Needs only python3-numpy (PNG files are written with zlib).
"""
import argparse
import os
import struct
import sys
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import materials  # noqa: E402

HELD_OUT_SEED = 9036


def write_png(path, image):
    """8- or 16-bit grey or RGB PNG, written to a temporary name and moved into place."""
    a = np.ascontiguousarray(image)
    if a.ndim == 2:
        a = a[..., None]
    h, w, c = a.shape
    depth = 16 if a.dtype == np.uint16 else 8
    colour_type = {1: 0, 3: 2}[c]
    raw = a.astype(">u2").tobytes() if depth == 16 else a.astype(np.uint8).tobytes()
    stride = w * c * depth // 8
    rows = b"".join(b"\0" + raw[y * stride:(y + 1) * stride] for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def to_u16(v):
    return np.round(np.clip(v, 0, 1) * 65535).astype(np.uint16)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--size", type=int, default=1024)
    parser.add_argument("--families", default=",".join(materials.FAMILIES))
    parser.add_argument("--seed", type=int, default=HELD_OUT_SEED)
    args = parser.parse_args()
    families = [f for f in args.families.split(",") if f]
    unknown = [f for f in families if f not in materials.MAKERS]
    if unknown:
        raise SystemExit("make_heldout: unknown families: %s" % ", ".join(unknown))
    os.makedirs(args.out, exist_ok=True)
    for i, family in enumerate(families):
        rng = np.random.default_rng(args.seed * 100 + i)
        m, photo = materials.sample(rng, args.size, family)
        h = m["height"]
        lo, hi = np.percentile(h, 0.5), np.percentile(h, 99.5)
        base = os.path.join(args.out, family)
        write_png(base + "_photo.png", photo)
        write_png(base + "_normal.png", to_u16(m["normal"] * 0.5 + 0.5))
        write_png(base + "_height.png", to_u16((h - lo) / max(hi - lo, 1e-6)))
        write_png(base + "_roughness.png", to_u16(m["roughness"]))


if __name__ == "__main__":
    main()
