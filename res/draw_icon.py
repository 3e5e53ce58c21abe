#!/usr/bin/env python3
"""Draws the program's icon and writes it as res/vesk.ico.

The icon is one 32 by 32 image in 16 colours (4 bits a pixel): a blue tile
with rounded corners, a white letter V on it and, in its lower right corner,
a small tree of three yellow nodes, for a key and its subkeys. The corners
outside the tile are transparent. Standard library only; run it again after
changing the picture and commit the .ico beside it.

Usage: res/draw_icon.py [output path]
"""

import os
import struct
import sys

SIZE = 32

# The 16-colour palette, as (red, green, blue): the classic system colours.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, NAVY, GREY, YELLOW, BLUE, WHITE = 0, 4, 8, 11, 12, 15

# The letter V, as rows of the tile (x from 5 to 20, y from 5 to 20).
V_ROWS = [
    "##............##",
    "##............##",
    ".##..........##.",
    ".##..........##.",
    "..##........##..",
    "..##........##..",
    "...##......##...",
    "...##......##...",
    "....##....##....",
    "....##....##....",
    ".....##..##.....",
    ".....##..##.....",
    "......####......",
    "......####......",
    ".......##.......",
    ".......##.......",
]


def inside_tile(x, y):
    """True for pixels of the rounded tile; the four corners are cut by a quarter circle."""
    radius = 6
    cx = min(max(x, radius), SIZE - 1 - radius)
    cy = min(max(y, radius), SIZE - 1 - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius + 2


def draw():
    """Returns the picture as rows of palette indexes, top row first, and its mask
    (True where transparent)."""
    pixels = [[BLACK] * SIZE for _ in range(SIZE)]
    transparent = [[False] * SIZE for _ in range(SIZE)]
    for y in range(SIZE):
        for x in range(SIZE):
            if not inside_tile(x, y):
                transparent[y][x] = True
            elif not inside_tile(x - 1, y - 1) or not inside_tile(x + 1, y + 1):
                pixels[y][x] = NAVY
            else:
                pixels[y][x] = BLUE
    for row, text in enumerate(V_ROWS):
        for col, mark in enumerate(text):
            if mark == "#":
                pixels[5 + row][5 + col] = WHITE
    # The tree: a trunk down from a root node, two branches to the subkey nodes.
    for y in range(19, 28):
        pixels[y][21] = GREY
    for x in range(21, 27):
        pixels[23][x] = GREY
        pixels[27][x] = GREY
    for left, top in ((20, 18), (26, 22), (26, 26)):
        for y in range(top, top + 3):
            for x in range(left, left + 3):
                if inside_tile(x, y):
                    pixels[y][x] = YELLOW
    return pixels, transparent


def encode_ico(pixels, transparent):
    """The bytes of a .ico file holding one 4-bit image with its AND mask."""
    xor_rows = []
    and_rows = []
    for y in reversed(range(SIZE)):  # bitmaps are stored bottom row first
        row = pixels[y]
        xor_rows.append(bytes((row[x] << 4) | row[x + 1] for x in range(0, SIZE, 2)))
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if transparent[y][x] else 0)
        and_rows.append(bits.to_bytes(SIZE // 8, "big"))  # 32 bits: already 4-byte aligned
    xor_bits = b"".join(xor_rows)
    and_bits = b"".join(and_rows)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    # BITMAPINFOHEADER: the height counts the colour image and the mask together.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(xor_bits) + len(and_bits), 0, 0, 16, 0)
    image = header + palette + xor_bits + and_bits
    # ICONDIR (reserved, type 1 = icon, one image), then its ICONDIRENTRY.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    default = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vesk.ico")
    path = sys.argv[1] if len(sys.argv) > 1 else default
    with open(path, "wb") as out:
        out.write(encode_ico(*draw()))


if __name__ == "__main__":
    main()
