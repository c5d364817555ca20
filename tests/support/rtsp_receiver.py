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
user name and password, as a room server closed by IT does; others get 401.

With --media each push's ANNOUNCE is told before its session line:
  announce media=video,audio codecs=H264,OPUS   the streams its SDP offers

It takes a push of picture and Opus sound, as the window pushes by default;
with --picture-only a push of the picture alone instead (GStreamer's server
answers 415 to any other count of streams than it was set up for). With --sound
it also decodes the sound and reports (pts: the stream's own time, in s):
  audio_stream codec=opus rate=48000 channels=2
  first_audio t=<epoch s> pts=<s>         the first decoded sound
  first_sound t=<epoch s> pts=<s>          the first 10 ms louder than RMS 0.01
  sound pts=<s> t=<epoch s> hz=<Hz> rms=<RMS>   per 250 ms: the strongest
                                           frequency and the level (full scale 1.0)
  beep pts=<s> t=<epoch s>                 a sound's onset after 100 ms of silence
  video_gap ms=<ms> pts=<s>                frames more than 200 ms apart (stream time)
With --flash X,Y,SIZE also (of the picture's square there):
  flash pts=<s> t=<epoch s>                a frame where it turned from dark to white"""
import argparse
import sys
import threading
import time

import numpy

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


# The picture's and the sound's streaming threads both report: a line at a time.
said = threading.Lock()


def say(line):
    with said:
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


def on_pre_announce(_client, ctx):
    ok, body = ctx.request.get_body()
    sdp = bytes(body).decode("utf-8", "replace") if ok == GstRtsp.RTSPResult.OK and body else ""
    media = [m.split()[0][2:] for m in sdp.splitlines() if m.startswith("m=")]
    codecs = [m.split()[1].split("/")[0].upper() for m in sdp.splitlines()
              if m.startswith("a=rtpmap:")]
    say(f"announce media={','.join(media)} codecs={','.join(codecs)}")
    return GstRtsp.RTSPStatusCode.OK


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

    def __init__(self, media, timecode, record, flash=None):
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
        self.flash = flash
        self.sound = None
        asink = bin_.get_by_name("asink")
        if asink:
            self.sound = Sound(bin_.get_by_name("adec"))
            asink.connect("new-sample", self.sound.on_sample)
            self.last_pts = None
            self.bright = True  # a flash is a turn from dark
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
        if self.sound:
            self.watch_frames(sample, now)
        return Gst.FlowReturn.OK

    def watch_frames(self, sample, now):
        buf = sample.get_buffer()
        pts = buf.pts / Gst.SECOND if buf.pts != Gst.CLOCK_TIME_NONE else None
        if pts is not None and self.last_pts is not None and pts - self.last_pts > 0.2:
            say(f"video_gap ms={(pts - self.last_pts) * 1000:.0f} pts={pts:.3f}")
        self.last_pts = pts
        if not self.flash or pts is None:
            return
        x, y, size = self.flash
        width = sample.get_caps().get_structure(0).get_int("width")[1]
        stride = (width + 3) & ~3
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return
        try:
            rows = numpy.frombuffer(info.data, numpy.uint8)
            box = numpy.stack([rows[(y + r) * stride + x:(y + r) * stride + x + size]
                               for r in range(size)])
            level = float(box.mean())
        finally:
            buf.unmap(info)
        if level > 191 and not self.bright:
            say(f"flash pts={pts:.3f} t={now:.6f}")
        if level > 191:
            self.bright = True
        elif level < 64:
            self.bright = False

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


class Sound:
    """The decoded sound of one push, as 32-bit float samples."""
    WINDOW = 0.25  # s of sound per frequency and level
    BLOCK = 0.005  # s per step of the onset detector
    QUIET, LOUD = 0.02, 0.1  # RMS below which a block is silence, above which a beep

    def __init__(self, dec):
        self.dec = dec
        self.rate = 0
        self.channels = 0
        self.pending = numpy.zeros(0, numpy.float32)
        self.pending_pts = None  # stream time of pending's first frame
        self.quiet = 0.0  # s of silence before pending's start
        self.heard = False
        self.window = []

    def on_sample(self, sink):
        now = time.time()
        sample = sink.emit("pull-sample")
        buf = sample.get_buffer()
        if not self.rate:
            st = sample.get_caps().get_structure(0)
            self.rate, self.channels = st.get_int("rate")[1], st.get_int("channels")[1]
            say(f"audio_stream codec=opus rate={self.rate} channels={self.channels}")
            first = buf.pts / Gst.SECOND if buf.pts != Gst.CLOCK_TIME_NONE else 0.0
            say(f"first_audio t={now:.6f} pts={first:.3f}")
        ok, info = buf.map(Gst.MapFlags.READ)
        if not ok:
            return Gst.FlowReturn.OK
        try:
            data = numpy.frombuffer(info.data, numpy.float32).reshape(-1, self.channels).copy()
        finally:
            buf.unmap(info)
        pts = buf.pts / Gst.SECOND if buf.pts != Gst.CLOCK_TIME_NONE else 0.0
        self.onsets(data, pts, now)
        self.spectrum(data, pts, now)
        return Gst.FlowReturn.OK

    def onsets(self, data, pts, now):
        n = int(self.rate * self.BLOCK)
        for i in range(0, len(data) - n + 1, n):
            block = data[i:i + n]
            rms = float(numpy.sqrt(numpy.mean(block * block)))
            at = pts + i / self.rate
            if rms > 0.01 and not self.heard:
                self.heard = True
                say(f"first_sound t={now:.6f} pts={at:.3f}")
            if rms > self.LOUD and self.quiet >= 0.1:
                # Where in the block it began: the first sample over a tenth of
                # the beep's level.
                first = int(numpy.argmax(numpy.abs(block).max(axis=1) > self.LOUD))
                say(f"beep pts={at + first / self.rate:.4f} t={now:.6f}")
            self.quiet = self.quiet + self.BLOCK if rms < self.QUIET else 0.0

    def spectrum(self, data, pts, now):
        if self.pending_pts is None:
            self.pending_pts = pts
        self.pending = numpy.concatenate([self.pending, data.mean(axis=1)])
        n = int(self.rate * self.WINDOW)
        while len(self.pending) >= n:
            chunk, self.pending = self.pending[:n], self.pending[n:]
            rms = float(numpy.sqrt(numpy.mean(chunk * chunk)))
            power = numpy.abs(numpy.fft.rfft(chunk * numpy.hanning(n)))
            k = int(numpy.argmax(power[1:])) + 1
            hz = k * self.rate / n
            a, b, c = numpy.log(power[k - 1:k + 2] + 1e-12) if k < len(power) - 1 else (0, 0, 0)
            if a - 2 * b + c < 0:  # the peak between two bins
                hz += 0.5 * (a - c) / (a - 2 * b + c) * self.rate / n
            say(f"sound pts={self.pending_pts:.3f} t={now:.6f} hz={hz:.1f} rms={rms:.4f}")
            self.pending_pts += self.WINDOW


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
    ap.add_argument("--sound", action="store_true", help="decode and report the Opus sound")
    ap.add_argument("--picture-only", action="store_true",
                    help="take a push of the picture alone, not one with sound")
    ap.add_argument("--media", action="store_true", help="tell the streams each push announces")
    ap.add_argument("--flash", help="X,Y,SIZE of a square that flashes white (with --sound)")
    args = ap.parse_args()
    flash = tuple(int(v) for v in args.flash.split(",")) if args.flash else None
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
        "! appsink name=sink emit-signals=true sync=false max-buffers=4 drop=true"
        + (" rtpopusdepay name=depay1 ! opusdec name=adec plc=true ! audioconvert "
           "! audio/x-raw,format=F32LE,layout=interleaved "
           "! appsink name=asink emit-signals=true sync=false" if args.sound else
           "" if args.picture_only else " rtpopusdepay name=depay1 ! fakesink sync=false")
        + " )")
    factory.connect("media-configure",
                    lambda _f, media: sessions.append(Session(media, timecode, args.record, flash)))
    if args.auth:
        server.set_auth(publishing_auth(factory, args.auth, args.user, args.password))
    server.get_mount_points().add_factory("/" + args.path, factory)
    def on_client(_server, client):
        client.connect("announce-request", on_announce)
        if args.media or args.sound:
            client.connect("pre-announce-request", on_pre_announce)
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
