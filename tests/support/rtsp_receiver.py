#!/usr/bin/python3
"""A media server stand-in: accepts RTSP pushes (RECORD) on ADDRESS:PORT/PATH with
GStreamer's RTSP server, decodes the H.264 it receives and reports on stdout, one
line per event, flushed:

  listening rtsp://127.0.0.1:8554/screen t=<epoch s>   it takes connections from then on
  session t=<epoch s>                      a push began (its ANNOUNCE taken; a DESCRIBE,
                                           which it refuses, is none)
  stream profile=high chroma=4:2:0 width=1024 height=768 decoded=I420
  first_frame t=<epoch s>                  the first decoded frame of a push
  frames n=<count>                         after frame 1, 60 and every 150th
  record transport=tcp                     the push's media transport: tcp, udp, udp-mcast
  key_frame t=<epoch s> pts=<s>            a coded key frame reached the decoder; pts is
                                           the stream's own time of it
  latency ms=<ms> clock=<ms>[ damaged]     with --timecode: per decoded frame; damaged
                                           from a gap or decoder error to the next key frame
  clock unreadable                         with --timecode: a frame whose timestamp is garbled
  decode_error <decoder's message>         the decoder met damaged data
  stream_gap                               coded data went missing (lost packets)
  session_end frames=<count>

Connections that close without a request (port probes) are shrugged off.
With --timecode X,Y,BLOCK the frames carry a timestamp drawn by timecode_window.py
at that place; each decoded frame's value is compared with the arrival time.
With --protocols udp (or tcp) the server offers only that media transport.
With --record DIR each push's H.264, as it arrived, is kept in DIR/session-N.mkv
(N counts the pushes from 1), for a comparison of the decoded frames elsewhere.
With --auth basic (or digest) --user U --password P it takes a push only with that
user name and password, as a room server closed by IT does; others get 401."""
import argparse
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

BITS = 24  # milliseconds modulo 2^24: about 4.6 hours
# A timestamp further behind than this is not one the screen drew lately: garbage.
PLAUSIBLE_MS = 60_000
TRANSPORTS = {"tcp": GstRtsp.RTSPLowerTrans.TCP, "udp": GstRtsp.RTSPLowerTrans.UDP,
              "udp-mcast": GstRtsp.RTSPLowerTrans.UDP_MCAST}
# The pushes being received; a decoder error marks each (there is one at a time).
sessions = []


def say(line):
    print(line, flush=True)


def caps_fields(pad):
    caps = pad.get_current_caps()
    return caps.get_structure(0) if caps and caps.get_size() else None


def read_bits(data, stride, x, y, block):
    """The drawn timestamp, or None where a block is neither clearly black nor
    clearly white throughout, as in a picture the decoder patched up."""
    value = 0
    q = block // 4
    for bit in range(BITS):
        cx, cy = x + bit * block + block // 2, y + block // 2
        levels = {data[(cy + dy) * stride + cx + dx] for dx, dy in
                  ((0, 0), (-q, -q), (q, -q), (-q, q), (q, q))}
        if all(v > 191 for v in levels):
            value = (value << 1) | 1
        elif all(v < 64 for v in levels):
            value <<= 1
        else:
            return None
    return value


def on_announce(_client, ctx):
    for session in sessions:
        if session.media == ctx.media and not session.announced:
            session.announce()


def on_record(_client, ctx):
    lower = ctx.sessmedia.get_transport(0).get_transport().lower_transport
    name = next((k for k, v in TRANSPORTS.items() if lower == v), str(lower))
    say(f"record transport={name}")


# The decoder reports damaged input only through its log (libav's, at error level),
# from the thread that then hands the frame on.
def on_log(category, level, _file, _function, _line, _obj, message, *_):
    if category.get_name() == "libav" and level == Gst.DebugLevel.ERROR:
        say(f"decode_error {message.get().strip()}")
        for session in sessions:
            session.damaged = True


class Session:
    count = 0

    def __init__(self, media, timecode, record):
        Session.count += 1
        self.frames = 0
        self.timecode = timecode
        # Errors conceal the picture until a key frame replaces it whole.
        self.damaged = False
        self.coded = 0
        self.reported_stream = False
        bin_ = media.get_element()
        if record:
            bin_.get_by_name("rec").set_property("location", f"{record}/session-{Session.count}.mkv")
        self.parse = bin_.get_by_name("parse")
        self.dec = bin_.get_by_name("dec")
        self.dec.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, self.on_coded)
        sink = bin_.get_by_name("sink")
        sink.connect("new-sample", self.on_sample)
        media.connect("unprepared", self.on_end)
        self.media = media
        # A DESCRIBE builds a media too (and is refused): only a push is a session.
        self.announced = False

    def announce(self):
        self.announced = True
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

    def on_coded(self, _pad, info):
        buf = info.get_buffer()
        # The depayloader marks what follows lost packets; the first buffer is
        # marked as the stream's start.
        if buf.has_flags(Gst.BufferFlags.DISCONT) and self.coded:
            say("stream_gap")
            self.damaged = True
        elif not buf.has_flags(Gst.BufferFlags.DELTA_UNIT):
            self.damaged = False
        if not buf.has_flags(Gst.BufferFlags.DELTA_UNIT):
            pts = buf.pts / Gst.SECOND if buf.pts != Gst.CLOCK_TIME_NONE else -1
            say(f"key_frame t={time.time():.6f} pts={pts:.3f}")
        self.coded += 1
        return Gst.PadProbeReturn.OK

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
            value = read_bits(info.data, stride, x, y, block)
        finally:
            buf.unmap(info)
        arrived = int(now * 1000) % (1 << BITS)
        latency = None if value is None else (arrived - value) % (1 << BITS)
        if latency is None or latency > PLAUSIBLE_MS:
            say("clock unreadable")
        else:
            say(f"latency ms={latency} clock={value}{' damaged' if self.damaged else ''}")

    def on_end(self, _media):
        if self.announced:
            say(f"session_end frames={self.frames}")
        if self in sessions:
            sessions.remove(self)


def publishing_auth(factory, method, user, password):
    """The one user who may push to the factory's mount, by that method alone."""
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "publisher")
    auth = GstRtspServer.RTSPAuth()
    if method == "basic":
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
    else:
        auth.add_digest(user, password, token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_role("publisher")
    for permission in (GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS,
                       GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT):
        permissions.add_permission_for_role("publisher", permission, True)
    factory.set_permissions(permissions)
    return auth


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8554)
    ap.add_argument("--path", default="screen")
    ap.add_argument("--timecode", help="X,Y,BLOCK of the drawn timestamp")
    ap.add_argument("--record", help="DIR to keep each push's H.264 in")
    ap.add_argument("--protocols", default=",".join(TRANSPORTS),
                    help="media transports offered, of " + ", ".join(TRANSPORTS))
    ap.add_argument("--auth", choices=("basic", "digest"), help="the authentication asked for")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    args = ap.parse_args()
    timecode = tuple(int(v) for v in args.timecode.split(",")) if args.timecode else None
    protocols = GstRtsp.RTSPLowerTrans(0)
    for name in args.protocols.split(","):
        protocols |= TRANSPORTS[name]

    Gst.init(None)
    Gst.debug_set_active(True)
    Gst.debug_set_threshold_for_name("libav", Gst.DebugLevel.ERROR)
    Gst.debug_add_log_function(on_log, None)
    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_transport_mode(GstRtspServer.RTSPTransportMode.RECORD)
    factory.set_latency(0)
    factory.set_protocols(protocols)
    # Streamable: a file whose push was cut off is read all the same.
    keep = (" tee name=keep ! queue ! matroskamux streamable=true ! filesink name=rec "
            "keep. ! queue !") if args.record else ""
    factory.set_launch(
        f"( rtph264depay name=depay0 ! h264parse name=parse ! {keep} avdec_h264 name=dec "
        "! videoconvert ! video/x-raw,format=GRAY8 "
        "! appsink name=sink emit-signals=true sync=false max-buffers=4 drop=true )")
    factory.connect("media-configure",
                    lambda _f, media: sessions.append(Session(media, timecode, args.record)))
    if args.auth:
        server.set_auth(publishing_auth(factory, args.auth, args.user, args.password))
    server.get_mount_points().add_factory("/" + args.path, factory)
    def on_client(_server, client):
        client.connect("announce-request", on_announce)
        client.connect("record-request", on_record)

    server.connect("client-connected", on_client)
    if server.attach(None) == 0:
        say(f"cannot listen on {args.address}:{args.port}")
        return 1

    say(f"listening rtsp://{args.address}:{args.port}/{args.path} t={time.time():.6f}")
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 2, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
