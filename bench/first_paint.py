#!/usr/bin/python3
"""Time from exec to a painted window, read back from the X server.

  first_paint.py TITLE SECONDS PROGRAM [ARGS...]

Starts PROGRAM, finds its top-level window named TITLE and reads the whole window
back until it holds more than one colour (a mapped but unpainted window is one
flat colour; a painted one shows text). Prints the milliseconds from just before
the exec to the first such read, that exec's CLOCK_MONOTONIC in ns, and the CPU
milliseconds the program had used by then (all its threads); keeps the program
SECONDS longer, then ends it.
"""
import ctypes
import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "system", "lib"))
import xpixels  # noqa: E402

x11, display = xpixels.x11, xpixels.display

# An unmapped or vanished window answers BadMatch or BadWindow: not painted yet,
# instead of Xlib's default of ending this process.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
ignore_errors = ERROR_HANDLER(lambda d, e: 0)
x11.XSetErrorHandler(ignore_errors)
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]


def find_window(title):
    root = x11.XDefaultRootWindow(display)
    parent, root_ret = ctypes.c_ulong(), ctypes.c_ulong()
    children = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(root_ret), ctypes.byref(parent),
                          ctypes.byref(children), ctypes.byref(count)):
        return None
    found = None
    for i in range(count.value):
        name = ctypes.c_char_p()
        if x11.XFetchName(display, children[i], ctypes.byref(name)) and name.value:
            if name.value.decode("utf-8", "replace") == title:
                found = children[i]
            x11.XFree(name)
        if found:
            break
    if children:
        x11.XFree(children)
    return found


def painted(wid, size):
    w, h = size
    image = x11.XGetImage(display, wid, 0, 0, w, h, xpixels.ALL_PLANES, xpixels.Z_PIXMAP)
    if not image:
        return False
    im = image.contents
    raw = ctypes.string_at(im.data, im.bytes_per_line * h)
    im.destroy_image(image)
    step = im.bits_per_pixel // 8
    return raw != raw[:step] * (len(raw) // step)


def cpu_ms(pid):
    """CPU time of every thread of the process so far (on a loaded machine a
    steadier figure than the wall clock)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            total += int(f.read().split()[0])
    return total / 1e6


def main(argv):
    title, seconds, program = argv[1], float(argv[2]), argv[3:]
    start = time.monotonic_ns()
    pid = os.posix_spawn(program[0], program, os.environ)
    wid, size, elapsed = None, None, None
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        t = time.monotonic_ns()
        if wid is None:
            wid = find_window(title)
            if wid:
                attributes = xpixels.XWindowAttributes()
                x11.XGetWindowAttributes(display, wid, ctypes.byref(attributes))
                size = (attributes.width, attributes.height)
        elif painted(wid, size):
            elapsed = (t - start) / 1e6
            cpu = cpu_ms(pid)
            break
        time.sleep(0.0005)
    time.sleep(seconds)
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)
    if elapsed is None:
        sys.exit("no painted window titled %r" % title)
    print("%.1f %d %.1f" % (elapsed, start, cpu))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
