#!/usr/bin/python3
"""Shows the wall clock on the X display as a row of black and white blocks, for
measuring glass-to-glass latency: 24 bits, most significant first, of the
milliseconds since the epoch modulo 2^24, redrawn every couple of milliseconds.

  timecode_window.py X Y BLOCK

Each redraw is one copy from a pixmap, so a screen grab never sees half a value."""
import ctypes
import sys
import time

BITS = 24
x, y, block = (int(v) for v in sys.argv[1:4])
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
for name, res, args in [
        ("XOpenDisplay", ctypes.c_void_p, [ctypes.c_char_p]),
        ("XDefaultScreen", ctypes.c_int, [ctypes.c_void_p]),
        ("XRootWindow", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_int]),
        ("XDefaultDepth", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int]),
        ("XCreateSimpleWindow", ctypes.c_ulong,
         [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]),
        ("XCreatePixmap", ctypes.c_ulong,
         [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]),
        ("XCreateGC", ctypes.c_void_p,
         [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]),
        ("XSetForeground", ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]),
        ("XFillRectangle", ctypes.c_int,
         [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
          ctypes.c_uint, ctypes.c_uint]),
        ("XCopyArea", ctypes.c_int,
         [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
          ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]),
        ("XMapWindow", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
        ("XSync", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int])]:
    getattr(x11, name).restype = res
    getattr(x11, name).argtypes = args

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
screen = x11.XDefaultScreen(display)
width, height = BITS * block, block
window = x11.XCreateSimpleWindow(display, x11.XRootWindow(display, screen), x, y, width, height,
                                 0, 0, 0)
pixmap = x11.XCreatePixmap(display, window, width, height, x11.XDefaultDepth(display, screen))
gc = x11.XCreateGC(display, window, 0, None)
x11.XMapWindow(display, window)
x11.XSync(display, 0)
print("drawing", flush=True)
while True:
    value = int(time.time() * 1000) % (1 << BITS)
    x11.XSetForeground(display, gc, 0x000000)
    x11.XFillRectangle(display, pixmap, gc, 0, 0, width, height)
    x11.XSetForeground(display, gc, 0xFFFFFF)
    for bit in range(BITS):
        if value >> (BITS - 1 - bit) & 1:
            x11.XFillRectangle(display, pixmap, gc, bit * block, 0, block, block)
    x11.XCopyArea(display, pixmap, window, gc, 0, 0, width, height, 0, 0)
    x11.XSync(display, 0)
    time.sleep(0.002)
