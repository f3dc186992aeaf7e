#!/usr/bin/env python3
"""Draws the loader's icon: a parcel with a green arrow into it, as the five
images of MainIcon.ico (16x16 and 32x32 in 16 and 256 colours, 48x48 in 256
colours). Run it to rebuild MainIcon.ico; the output is reproducible."""
import os
import struct

# The 16 standard colours (index -> RGB); the 256-colour palette starts with
# them and adds shades for the larger images.
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
SHADES = {
    "outline": (64, 40, 16), "box": (214, 160, 80), "box_dark": (168, 112, 48),
    "box_light": (240, 200, 130), "tape": (250, 236, 200), "arrow": (40, 170, 60),
    "arrow_dark": (20, 110, 35), "arrow_light": (120, 220, 120),
}
# The 256-colour images are 8 bits a pixel; their palette lists only the
# colours they use (biClrUsed), which keeps 928 bytes of unused black
# entries out of each image.
PALETTE256 = VGA + list(SHADES.values())

# Nearest of the 16 colours, for the 16-colour images.
VGA_FOR = {"outline": 0, "box": 3, "box_dark": 1, "box_light": 11, "tape": 15,
           "arrow": 2, "arrow_dark": 0, "arrow_light": 10}


def pixel(x, y, n):
    """Colour name at pixel (x, y) of an n x n image (y down), or None."""
    u, v = (x + 0.5) / n, (y + 0.5) / n
    # The parcel: a box in the lower part, lid drawn as a lighter band.
    left, right, top, bottom = 0.12, 0.88, 0.42, 0.94
    edge = 1.0 / n
    in_box = left <= u <= right and top <= v <= bottom
    # The arrow: a shaft from the top and a head that reaches into the box.
    shaft = 0.40 <= u <= 0.60 and 0.04 <= v <= 0.46
    head = 0.46 <= v <= 0.74 and abs(u - 0.5) <= (0.74 - v) * 1.05
    if shaft or head:
        on_rim = (shaft and (u - 0.40 < edge or 0.60 - u < edge or v - 0.04 < edge)) or (
            head and abs(u - 0.5) > (0.74 - v) * 1.05 - 1.4 * edge)
        if on_rim:
            return "arrow_dark"
        return "arrow_light" if u < 0.47 else "arrow"
    if in_box:
        if u - left < edge or right - u < edge or v - top < edge or bottom - v < edge:
            return "outline"
        if v < top + 0.12:
            return "box_light"
        if 0.45 <= u <= 0.55:
            return "tape"
        return "box_dark" if u > 0.70 else "box"
    return None


def image(n, bits):
    palette = VGA if bits == 4 else PALETTE256
    rows = []
    mask_rows = []
    for y in reversed(range(n)):  # bottom-up
        indices = []
        mask = []
        for x in range(n):
            name = pixel(x, y, n)
            if name is None:
                indices.append(0)
                mask.append(1)
            else:
                indices.append(VGA_FOR[name] if bits == 4 else 16 + list(SHADES).index(name))
                mask.append(0)
        if bits == 4:
            row = bytes((indices[i] << 4) | indices[i + 1] for i in range(0, n, 2))
        else:
            row = bytes(indices)
        rows.append(row + b"\0" * (-len(row) % 4))
        mbytes = bytes(int("".join(str(b) for b in mask[i:i + 8]).ljust(8, "1"), 2)
                       for i in range(0, n, 8))
        mask_rows.append(mbytes + b"\0" * (-len(mbytes) % 4))
    xor = b"".join(rows)
    andm = b"".join(mask_rows)
    used = 0 if bits == 4 else len(palette)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, bits, 0, len(xor) + len(andm), 0, 0, used, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    return header + pal + xor + andm


def decode(data):
    """(width, height, rows): an icon image decoded to the RGB colour of
    each pixel (None where the mask shows the background), rows top down."""
    size, n, height2, _, bits, _, _, _, _, used, _ = struct.unpack_from("<IiiHHIIiiII", data)
    entries = used or (1 << bits)
    palette = [tuple(reversed(data[size + 4 * i:size + 4 * i + 3])) for i in range(entries)]
    pixels = size + 4 * entries
    stride = ((n * bits + 31) // 32) * 4
    mask_stride = ((n + 31) // 32) * 4
    masks = pixels + stride * n
    rows = []
    for y in range(n):
        row = data[pixels + stride * y:]
        mask = data[masks + mask_stride * y:]
        line = []
        for x in range(n):
            index = (row[x // 2] >> (4 * (1 - x % 2))) & 15 if bits == 4 else row[x]
            background = (mask[x // 8] >> (7 - x % 8)) & 1
            line.append(None if background else palette[index])
        rows.append(line)
    return n, height2 // 2, list(reversed(rows))


def drawing(n, bits):
    """What an image of the icon must show: the colour of each pixel, rows
    top down, None for the background."""
    def colour(name):
        return None if name is None else VGA[VGA_FOR[name]] if bits == 4 else SHADES[name]
    return [[colour(pixel(x, y, n)) for x in range(n)] for y in range(n)]


def main():
    sizes = [(16, 4), (32, 4), (16, 8), (32, 8), (48, 8)]
    images = [image(n, bits) for n, bits in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (n, bits), data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 16 if bits == 4 else 0, 0, 1, bits, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "MainIcon.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
