#!/usr/bin/env python3
"""Writes the package's icon (Programs and Features) to the path given.

Drawn here rather than kept as a binary: a 32 by 32 icon, 32 bits a pixel
with its alpha, of a teal disc with a white ring, the same bytes from any
run (nothing but arithmetic on the pixel grid).
"""
import struct
import sys

SIZE = 32


def pixel(x, y):
    """BGRA of the pixel whose centre is (x + 0.5, y + 0.5)."""
    cx = cy = SIZE / 2
    d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
    if d > 15:
        return (0, 0, 0, 0)
    if 7 <= d <= 10:
        return (255, 255, 255, 255)
    return (0x80, 0x86, 0x0F, 255)  # teal (blue, green, red)


def main():
    rows = []
    # A DIB is stored bottom row first.
    for y in reversed(range(SIZE)):
        rows.append(b"".join(bytes(pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    # The AND mask: one bit a pixel, rows padded to 32 bits; all zero, the
    # alpha channel decides.
    and_mask = bytes(SIZE * 4)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0,
                         len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(sys.argv[1], "wb") as f:
        f.write(icondir + entry + image)


if __name__ == "__main__":
    main()
