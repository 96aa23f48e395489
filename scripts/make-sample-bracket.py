#!/usr/bin/env python3
"""Writes resources/samples/bracket.tlx: the demo program with a raw part and two tools, in the
simulated board's coordinates (work origin at the machine's; Y negative over the table, Z negative
downward), so that it runs on the simulated board as it is. Run it again after changing it."""
import math
import struct
import sys

out = bytearray()


def byte(v):
    out.append(v & 0xFF)


def f32(v):
    out.extend(struct.pack("<f", v))


def move(code, x=None, y=None, z=None):
    mask = (0x40 if x is not None else 0) | (0x20 if y is not None else 0) | (0x10 if z is not None else 0)
    byte(code)
    byte(mask)
    for value in (x, y, z):
        if value is not None:
            f32(value)


def text(code, s):
    data = s.encode("ascii")
    byte(code)
    byte(len(data))
    out.extend(data)


def tool_definition(number, rgb, profile, diameter, cutting, usable, angle, label):
    data = label.encode("ascii")
    byte(100)
    byte(21 + len(data))
    byte(number)
    for c in rgb:
        byte(c)
    byte(profile)
    for v in (diameter, cutting, usable, angle):
        f32(v)
    out.extend(data)


def raw_part(rgb, size, origin, label):
    data = label.encode("ascii")
    byte(101)
    byte(27 + len(data))
    for c in rgb:
        byte(c)
    for v in size + origin:
        f32(v)
    out.extend(data)


def feed(f):
    byte(5)
    f32(f)


def tool(n):
    byte(7)
    out.extend(struct.pack("<H", n))


def speed(s):
    byte(6)
    out.extend(struct.pack("<H", s))


def spindle(state):
    byte(250)
    byte(state)


SAFE = -15.0  # 5 mm above the part's top, at machine Z -20
text(4, "(Bracket: a pocket with a 6 mm end mill, a round boss finished with a 3 mm ball nose)")
# The raw part spans X 60 to 180, Y -140 to -60 and Z -20 to -40: its box from minus the origin.
raw_part((190, 170, 120), [120.0, 80.0, 20.0], [-60.0, 140.0, -20.0], "Aluminium block 120 x 80 x 20")
tool_definition(1, (0, 128, 255), 0, 6.0, 15.0, 25.0, 0.0, "End mill 6 mm")
tool_definition(2, (255, 160, 0), 2, 3.0, 8.0, 20.0, 1.5, "Ball nose 3 mm")

tool(1)
speed(18000)
spindle(1)
move(0, 80.0, -125.0, SAFE)
for depth in (-22.0, -24.0):
    feed(300)
    move(1, z=depth)
    feed(1200)
    byte(14)  # the pocket's passes as one chain
    for i, y in enumerate([-125.0 + 5.0 * k for k in range(11)]):
        move(1, 110.0 if i % 2 == 0 else 80.0, y)
        if i < 10:
            move(1, y=y + 5.0)
    byte(15)
    move(0, z=SAFE)
    move(0, 80.0, -125.0)

tool(2)
speed(22000)
move(0, 155.0, -100.0, SAFE)
feed(250)
move(1, z=-21.5)
feed(900)
byte(14)
for k in range(1, 73):
    a = 2 * math.pi * k / 72
    move(1, 140.0 + 15.0 * math.cos(a), -100.0 + 15.0 * math.sin(a))
byte(15)
move(0, z=SAFE)
spindle(0)
byte(8)

path = sys.argv[1] if len(sys.argv) > 1 else "resources/samples/bracket.tlx"
with open(path, "wb") as f:
    f.write(out)
print(f"wrote {path}: {len(out)} bytes")
