#!/usr/bin/python3
"""Reads pixels of an X window straight from the server, fast enough to time a
repaint to the millisecond (ImageMagick's import takes tens of milliseconds).

  xpixels.py dots WID                  the status dots, top to bottom: "x y r,g,b" each
  xpixels.py watch WID TIMEOUT X Y R,G,B[|R,G,B] [X Y ...]
      polls until every pixel has (one of) its colour(s); prints time.monotonic() of
      the first sample that matched and exits 0, or prints the colours last seen and
      exits 1 after TIMEOUT seconds
"""
import ctypes
import ctypes.util
import os
import sys
import time

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
        ("obdata", ctypes.c_void_p),
        # The image's own functions; only destroy_image is used.
        ("create_image", ctypes.c_void_p),
        ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
    ]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("rest", ctypes.c_byte * 256)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(XWindowAttributes)]
ALL_PLANES = 0xFFFFFFFF
Z_PIXMAP = 2

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")


def grab(wid, x, y, w, h):
    """Rows of (r, g, b) for the rectangle; assumes a 24-bit TrueColor window."""
    image = x11.XGetImage(display, wid, x, y, w, h, ALL_PLANES, Z_PIXMAP)
    if not image:
        raise RuntimeError("XGetImage failed")
    im = image.contents
    raw = ctypes.string_at(im.data, im.bytes_per_line * h)
    step = im.bits_per_pixel // 8
    rows = []
    for row in range(h):
        base = row * im.bytes_per_line
        rows.append([(raw[base + i * step + 2], raw[base + i * step + 1], raw[base + i * step])
                     for i in range(w)])
    im.destroy_image(image)
    return rows


DOT_COLOURS = {(0, 255, 0), (255, 0, 0), (255, 165, 0)}


def dots(wid):
    attributes = XWindowAttributes()
    x11.XGetWindowAttributes(display, wid, ctypes.byref(attributes))
    rows = grab(wid, 0, 0, attributes.width, attributes.height)
    # Only the leftmost column of the panel holds the dots; group their pixels by row.
    found = []
    for y, row in enumerate(rows):
        for x, colour in enumerate(row[:80]):
            if colour in DOT_COLOURS:
                found.append((x, y, colour))
    groups = []
    for x, y, colour in found:
        if groups and y - groups[-1][-1][1] <= 1:
            groups[-1].append((x, y, colour))
        else:
            groups.append([(x, y, colour)])
    for group in groups:
        xs = sorted(p[0] for p in group)
        ys = sorted(p[1] for p in group)
        cx, cy = xs[len(xs) // 2], ys[len(ys) // 2]
        colour = rows[cy][cx]
        print(cx, cy, "%d,%d,%d" % colour)


def watch(wid, timeout, targets):
    deadline = time.monotonic() + timeout
    ready = os.environ.get("XPIXELS_READY")  # a file to create after the first sample
    seen = []
    while time.monotonic() < deadline:
        t = time.monotonic()
        seen = [grab(wid, x, y, 1, 1)[0][0] for x, y, _ in targets]
        if all(s in wanted for s, (_, _, wanted) in zip(seen, targets)):
            print("%.6f" % t)
            return 0
        if ready:
            open(ready, "w").close()
            ready = None
        time.sleep(0.002)
    print(" ".join("%d,%d,%d" % s for s in seen))
    return 1


def hold(wid, seconds, targets):
    start = time.monotonic()
    samples = 0
    while time.monotonic() - start < seconds:
        for x, y, colour in targets:
            seen = grab(wid, x, y, 1, 1)[0][0]
            if seen not in colour:
                print("after %.3f s: (%d,%d) showed %s" % (time.monotonic() - start, x, y, seen))
                return 1
        samples += 1
        time.sleep(0.002)
    print(samples)
    return 0


def targets_of(rest):
    """(x, y, {accepted colours}) for each X Y R,G,B[|R,G,B] triple."""
    return [(int(rest[i]), int(rest[i + 1]),
             {tuple(int(c) for c in alt.split(",")) for alt in rest[i + 2].split("|")})
            for i in range(0, len(rest), 3)]


def main(argv):
    wid = int(argv[2], 0)
    if argv[1] == "dots":
        dots(wid)
        return 0
    if argv[1] == "watch":
        return watch(wid, float(argv[3]), targets_of(argv[4:]))
    if argv[1] == "hold":
        return hold(wid, float(argv[3]), targets_of(argv[4:]))
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
