"""The yardstick of showing many saves: one Python process that reads each
save named and prints one JSON object per line (its file, name, level, Xp,
Xp Points and the 93 entries of the stat block), as a modder's script does.

  python3 bench/show_many.py SAVE...
"""
import json
import struct
import sys

NAME, LEVEL, BLOCK, XP, POINTS = 26224, 27346, 27390, 27830, 27834

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    name = data[NAME:NAME + 14].split(b"\0")[0]
    print(json.dumps({"schema": 1, "file": path, "name": name.decode("utf-8", "replace"),
                      "name_hex": name.hex(), "level": struct.unpack_from("<b", data, LEVEL)[0],
                      "xp": struct.unpack_from("<h", data, XP)[0],
                      "xp_points": struct.unpack_from("<b", data, POINTS)[0],
                      "entries": [{"entry": k, "value": v} for k, v in
                                  enumerate(struct.unpack_from("<93h", data, BLOCK))]}))
