#!/usr/bin/python3
"""Samples pixels of an X window straight from the server, fast enough to time a
repaint to a few milliseconds.

  xsample.py dots WID
      pure green, red and orange pixels in the status column: "green=N red=N orange=N"
  xsample.py wait WID TIMEOUT X,Y=R,G,B[|R,G,B] ...
      polls until every point has one of its colours; prints time.monotonic() of
      that sample and exits 0, or prints the last colours and exits 1 after TIMEOUT s
"""
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")


def grab(wid, x, y, w, h):
    """A function (x, y) -> (r, g, b) over the rectangle; 24-bit TrueColor assumed."""
    image = x11.XGetImage(display, wid, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
    if not image:
        raise RuntimeError("XGetImage failed")
    pixels = {}
    for py in range(h):
        for px in range(w):
            v = x11.XGetPixel(image, px, py)
            pixels[px, py] = ((v >> 16) & 255, (v >> 8) & 255, v & 255)
    x11.XDestroyImage(image)
    return pixels


def colour(text):
    return tuple(int(c) for c in text.split(","))


def dots(wid):
    # The dots stand left of the status texts, inside the first group box.
    pixels = grab(wid, 0, 60, 60, 140)
    counts = {name: sum(1 for p in pixels.values() if p == rgb)
              for name, rgb in (("green", (0, 255, 0)), ("red", (255, 0, 0)),
                                ("orange", (255, 165, 0)))}
    print(" ".join(f"{k}={v}" for k, v in counts.items()))


def wait(wid, timeout, targets):
    points = []
    for target in targets:
        where, wanted = target.split("=")
        points.append((tuple(int(v) for v in where.split(",")),
                       {colour(c) for c in wanted.split("|")}))
    end = time.monotonic() + timeout
    while True:
        t = time.monotonic()
        seen = [grab(wid, x, y, 1, 1)[0, 0] for (x, y), _ in points]
        if all(s in wanted for s, (_, wanted) in zip(seen, points)):
            print(f"{t:.6f}")
            return 0
        if t > end:
            print(" ".join(",".join(map(str, s)) for s in seen))
            return 1
        time.sleep(0.002)


if __name__ == "__main__":
    command, wid = sys.argv[1], int(sys.argv[2], 0)
    if command == "dots":
        dots(wid)
    else:
        sys.exit(wait(wid, float(sys.argv[3]), sys.argv[4:]))
