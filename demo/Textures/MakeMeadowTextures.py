#!/usr/bin/env python3
# The Meadow's three ground layers: 32 x 32 tiles of a base colour with a
# fixed-seed speckle, so the splat passes show texture rather than flat colour.
# Run from this folder; the PNGs are checked in.
import random, struct, zlib

def write_png(path, size, pixel, color_type=2):
    # color_type 2: RGB, 6: RGBA.
    rows = b"".join(b"\0" + bytes(c for x in range(size) for c in pixel(x, y)) for y in range(size))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, color_type, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))

for name, base, spread, seed in [("Grass", (70, 130, 45), 28, 1), ("Rock", (118, 112, 104), 36, 2), ("Sand", (196, 176, 124), 18, 3)]:
    rng = random.Random(seed)
    noise = [[rng.uniform(-1, 1) for _ in range(32)] for _ in range(32)]
    write_png(name + ".png", 32, lambda x, y: tuple(max(0, min(255, int(c + spread * noise[y][x]))) for c in base))

# The Meadow's grass billboards: tufts of blades (RGBA) on transparent ground,
# cut by the detail shaders' alpha test.
rng = random.Random(4)
blades = [(rng.uniform(4, 28), rng.uniform(-6, 6), rng.uniform(18, 31)) for _ in range(9)]
def blade_pixel(x, y):
    # Row 0 of the file is the top of the picture; v = 0 (the quad's foot) is its last row.
    height = 31 - y
    for foot, lean, tall in blades:
        if height <= tall and abs(x - (foot + lean * height / tall)) <= 1.4 * (1 - height / (tall + 1)) + 0.5:
            shade = 0.6 + 0.4 * height / tall
            return (int(60 * shade), int(150 * shade), int(40 * shade), 255)
    return (0, 0, 0, 0)
write_png("GrassBlades.png", 32, blade_pixel, 6)
