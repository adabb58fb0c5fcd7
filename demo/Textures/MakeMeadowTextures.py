#!/usr/bin/env python3
# The Meadow's three ground layers: 32 x 32 tiles of a base colour with a
# fixed-seed speckle, so the splat passes show texture rather than flat colour.
# Run from this folder; the PNGs are checked in.
import random, struct, zlib

def write_png(path, size, pixel):
    rows = b"".join(b"\0" + bytes(c for x in range(size) for c in pixel(x, y)) for y in range(size))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

for name, base, spread, seed in [("Grass", (70, 130, 45), 28, 1), ("Rock", (118, 112, 104), 36, 2), ("Sand", (196, 176, 124), 18, 3)]:
    rng = random.Random(seed)
    noise = [[rng.uniform(-1, 1) for _ in range(32)] for _ in range(32)]
    write_png(name + ".png", 32, lambda x, y: tuple(max(0, min(255, int(c + spread * noise[y][x]))) for c in base))
