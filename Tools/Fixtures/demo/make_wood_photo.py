#!/usr/bin/env python3
"""Writes a procedural wood-grain photograph as an 8-bit RGB PNG (standard library only)."""
import math
import struct
import sys
import zlib


def wood_pixel(x, y, size):
    u, v = x / size, y / size
    # Growth rings bent by two slow waves, plus fine streaks along the grain.
    ring = 18.0 * (v + 0.04 * math.sin(6.0 * u) + 0.02 * math.sin(17.0 * u + 1.3))
    band = 0.5 + 0.5 * math.sin(2.0 * math.pi * ring)
    streak = 0.06 * math.sin(250.0 * v + 9.0 * math.sin(3.0 * u))
    t = min(1.0, max(0.0, 0.35 + 0.45 * band ** 3 + streak))
    light, dark = (196, 150, 104), (120, 78, 44)
    return bytes(int(dark[c] + (light[c] - dark[c]) * t) for c in range(3))


def write_png(path, size):
    rows = b"".join(b"\x00" + b"".join(wood_pixel(x, y, size) for x in range(size)) for y in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
    temporary = path + ".tmp"
    with open(temporary, "wb") as out:
        out.write(png)
    import os
    os.replace(temporary, path)


if __name__ == "__main__":
    write_png(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 512)
