#!/usr/bin/python3
"""A media server stand-in: accepts RTSP pushes (RECORD) on ADDRESS:PORT/PATH with
GStreamer's RTSP server, decodes the H.264 it receives and reports on stdout, one
line per event, flushed:

  listening rtsp://127.0.0.1:8554/screen
  session t=<epoch s>                      a push began (ANNOUNCE/RECORD set up)
  stream profile=high chroma=4:2:0 width=1024 height=768 decoded=I420
  first_frame t=<epoch s>                  the first decoded frame of a push
  frames n=<count>                         after frame 1, 60 and every 150th
  latency ms=<ms>                          with --timecode: per decoded frame
  session_end frames=<count>

Connections that close without a request (port probes) are shrugged off.
With --timecode X,Y,BLOCK the frames carry a timestamp drawn by timecode_window.py
at that place; each decoded frame's value is compared with the arrival time."""
import argparse
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

BITS = 24  # milliseconds modulo 2^24: about 4.6 hours


def say(line):
    print(line, flush=True)


def caps_fields(pad):
    caps = pad.get_current_caps()
    return caps.get_structure(0) if caps and caps.get_size() else None


class Session:
    def __init__(self, media, timecode):
        self.frames = 0
        self.timecode = timecode
        self.reported_stream = False
        bin_ = media.get_element()
        self.parse = bin_.get_by_name("parse")
        self.dec = bin_.get_by_name("dec")
        sink = bin_.get_by_name("sink")
        sink.connect("new-sample", self.on_sample)
        media.connect("unprepared", self.on_end)
        say(f"session t={time.time():.6f}")

    def report_stream(self):
        stream = caps_fields(self.parse.get_static_pad("src"))
        decoded = caps_fields(self.dec.get_static_pad("src"))
        if not stream or not decoded:
            return
        get = stream.get_string
        say(f"stream profile={get('profile')} chroma={get('chroma-format')} "
            f"width={stream.get_int('width')[1]} height={stream.get_int('height')[1]} "
            f"decoded={decoded.get_string('format')}")
        self.reported_stream = True

    def on_sample(self, sink):
        now = time.time()
        sample = sink.emit("pull-sample")
        self.frames += 1
        if self.frames == 1:
            say(f"first_frame t={now:.6f}")
        if not self.reported_stream:
            self.report_stream()
        if self.frames in (1, 60) or self.frames % 150 == 0:
            say(f"frames n={self.frames}")
        if self.timecode:
            self.read_timecode(sample, now)
        return Gst.FlowReturn.OK

    def read_timecode(self, sample, now):
        x, y, block = self.timecode
        s = sample.get_caps().get_structure(0)
        width = s.get_int("width")[1]
        stride = (width + 3) & ~3  # GRAY8 rows are 4-byte aligned
        buf = sample.get_buffer()
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return
        try:
            data = info.data
            cy = y + block // 2
            value = 0
            for bit in range(BITS):
                cx = x + bit * block + block // 2
                value = (value << 1) | (1 if data[cy * stride + cx] > 127 else 0)
        finally:
            buf.unmap(info)
        arrived = int(now * 1000) % (1 << BITS)
        say(f"latency ms={(arrived - value) % (1 << BITS)}")

    def on_end(self, _media):
        say(f"session_end frames={self.frames}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8554)
    ap.add_argument("--path", default="screen")
    ap.add_argument("--timecode", help="X,Y,BLOCK of the drawn timestamp")
    args = ap.parse_args()
    timecode = tuple(int(v) for v in args.timecode.split(",")) if args.timecode else None

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_transport_mode(GstRtspServer.RTSPTransportMode.RECORD)
    factory.set_latency(0)
    factory.set_launch(
        "( rtph264depay name=depay0 ! h264parse name=parse ! avdec_h264 name=dec "
        "! videoconvert ! video/x-raw,format=GRAY8 "
        "! appsink name=sink emit-signals=true sync=false max-buffers=4 drop=true )")
    sessions = []
    factory.connect("media-configure", lambda _f, media: sessions.append(Session(media, timecode)))
    server.get_mount_points().add_factory("/" + args.path, factory)
    if server.attach(None) == 0:
        say(f"cannot listen on {args.address}:{args.port}")
        return 1

    say(f"listening rtsp://{args.address}:{args.port}/{args.path}")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 2, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
