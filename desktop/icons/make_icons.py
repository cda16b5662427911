#!/usr/bin/env python3
"""Draws the program's icon and writes the bundle's icon files beside this
script: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico.

The icon is a light ring on the dark grey ground 0x16, 0x16, 0x16, fully
opaque. The window shell shows the pixels of 32x32.png as the window icon, so
run this again (and commit the files) whenever the drawing changes.

Standard library only: PNG rows are written unfiltered through zlib; the ICO
and ICNS containers hold the PNG images as they are.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GROUND = 0x16
RING = 0xE6
SAMPLES = 4  # per axis, for smooth ring edges


def draw(size):
    """RGBA rows of the icon at size x size."""
    scale = size / 32.0
    inner, outer = 8.5 * scale, 11.5 * scale
    centre = size / 2.0
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    px = x + (sx + 0.5) / SAMPLES
                    py = y + (sy + 0.5) / SAMPLES
                    d = math.hypot(px - centre, py - centre)
                    if inner < d < outer:
                        hits += 1
            cover = hits / (SAMPLES * SAMPLES)
            v = round(GROUND + (RING - GROUND) * cover)
            row += bytes((v, v, v, 0xFF))
        rows.append(bytes(row))
    return rows


def png(size):
    rows = draw(size)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """images: [(size, png bytes)]"""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    """entries: [(four-letter type, png bytes)]"""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    small, medium, large = png(32), png(128), png(256)
    files = {
        "32x32.png": small,
        "128x128.png": medium,
        "128x128@2x.png": large,
        "icon.ico": ico([(32, small), (128, medium), (256, large)]),
        "icon.icns": icns([(b"icp5", small), (b"ic07", medium), (b"ic08", large)]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
