#!/usr/bin/env python3
"""Packs PNG images into one Windows icon file (.ico), each image stored as
the PNG it is (as Windows reads icons since Vista).

  make-ico.py OUT.ico IMAGE.png...

Each PNG must be square, at most 256 pixels wide, 32-bit RGBA.
"""

import struct
import sys


def png_size(data, path):
    # The signature, then the IHDR chunk: length, "IHDR", width, height,
    # bit depth, colour type.
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        sys.exit("make-ico: %s is not a PNG image" % path)
    width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
    if width != height or not 1 <= width <= 256 or (depth, colour) != (8, 6):
        sys.exit("make-ico: %s is %dx%d, depth %d, colour type %d; square RGBA of at "
                 "most 256 pixels wanted" % (path, width, height, depth, colour))
    return width


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make-ico.py OUT.ico IMAGE.png...")
    images = []
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            data = f.read()
        images.append((png_size(data, path), data))
    images.sort(key=lambda image: image[0])
    # ICONDIR: reserved, type 1 (icon), count; then one 16-byte entry per
    # image: width and height (0 for 256), colours 0, reserved, planes 1,
    # 32 bits per pixel, the data's size and its offset in the file.
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
