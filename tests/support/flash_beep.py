#!/usr/bin/python3
"""A square on the X display that flashes white while a beep plays, both at the
same moment, for measuring how far apart the room gets them, and how late:

  flash_beep.py X Y SIZE PERIOD

Every PERIOD seconds the black window at X,Y (SIZE pixels square) turns white for
200 ms, and a 1 kHz beep at half of full scale plays for 100 ms on the default
output (silence between, written in 5 ms steps). Prints "drawing" once it shows,
then at each flash "flash t=<epoch s> latency_ms=<ms>": the moment the white went
to the X server and the beep to the sound server, and how long the server said
it would hold the sound before playing it. A window that turns white, rather than the root window, because a screen
grab under load was seen to miss a root window's flashes now and then."""
import ctypes
import math
import sys
import time

x, y, size = (int(v) for v in sys.argv[1:4])
period = float(sys.argv[4])
RATE, STEP = 48000, 0.005
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
for name, res, args in [
        ("XOpenDisplay", ctypes.c_void_p, [ctypes.c_char_p]),
        ("XDefaultScreen", ctypes.c_int, [ctypes.c_void_p]),
        ("XRootWindow", ctypes.c_ulong, [ctypes.c_void_p, ctypes.c_int]),
        ("XCreateSimpleWindow", ctypes.c_ulong,
         [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]),
        ("XSetWindowBackground", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]),
        ("XClearWindow", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
        ("XMapWindow", ctypes.c_int, [ctypes.c_void_p, ctypes.c_ulong]),
        ("XSync", ctypes.c_int, [ctypes.c_void_p, ctypes.c_int])]:
    getattr(x11, name).restype = res
    getattr(x11, name).argtypes = args

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = x11.XCreateSimpleWindow(display, x11.XRootWindow(display, x11.XDefaultScreen(display)),
                                 x, y, size, size, 0, 0, 0)
x11.XMapWindow(display, window)
x11.XSync(display, 0)


def paint(colour):
    x11.XSetWindowBackground(display, window, colour)
    x11.XClearWindow(display, window)
    x11.XSync(display, 0)




class SampleFormat(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint32) for n in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


# libpulse-simple straight: a write returns once the server holds it, so the
# stream paces this loop, and what is written plays after the server's small
# buffer (its latency, printed with each flash).
pulse = ctypes.cdll.LoadLibrary("libpulse-simple.so.0")
pulse.pa_simple_new.restype = ctypes.c_void_p
pulse.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p,
                                ctypes.c_char_p, ctypes.POINTER(SampleFormat), ctypes.c_void_p,
                                ctypes.POINTER(BufferAttr), ctypes.POINTER(ctypes.c_int)]
pulse.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                  ctypes.POINTER(ctypes.c_int)]
pulse.pa_simple_get_latency.restype = ctypes.c_uint64
pulse.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
S16LE, PLAYBACK, UNSET = 3, 1, 0xFFFFFFFF
step = int(RATE * STEP)
error = ctypes.c_int(0)
sample_format = SampleFormat(S16LE, RATE, 2)
attr = BufferAttr(UNSET, 4 * RATE * 20 // 1000, UNSET, 4 * step, UNSET)
stream = pulse.pa_simple_new(None, b"flash_beep", PLAYBACK, None, b"beep", ctypes.byref(sample_format),
                             None, ctypes.byref(attr), ctypes.byref(error))
if not stream:
    sys.exit(f"no sound stream: error {error.value}")
silence = bytes(4 * step)
beep = bytearray()
for i in range(int(RATE * 0.1)):
    v = int(0.5 * 32767 * math.sin(2 * math.pi * 1000 * i / RATE))
    beep += v.to_bytes(2, "little", signed=True) * 2
beep = bytes(beep)


def write(data):
    if pulse.pa_simple_write(stream, data, len(data), ctypes.byref(error)) < 0:
        sys.exit(f"the sound stream failed: error {error.value}")


print("drawing", flush=True)
next_flash = time.time() + 1.0
white_until = 0.0
while True:
    now = time.time()
    if now >= next_flash:
        latency = pulse.pa_simple_get_latency(stream, ctypes.byref(error)) / 1000
        paint(0xFFFFFF)
        write(beep)
        print(f"flash t={now:.6f} latency_ms={latency:.1f}", flush=True)
        white_until = now + 0.2
        while next_flash <= time.time():  # the first writes fill the server's buffer at once
            next_flash += period
    elif white_until and now >= white_until:
        paint(0x000000)
        white_until = 0.0
    write(silence)
