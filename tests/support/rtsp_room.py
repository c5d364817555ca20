#!/usr/bin/python3
"""A room server stand-in for presenters taking turns: it takes RTSP pushes
(ANNOUNCE, SETUP, RECORD, media interleaved on the connection) on loopback and
keeps one publisher a path, as room servers do. A second publisher of a path
either takes it (--policy take: the one before is disconnected, the default of
common room servers) or is refused (--policy refuse: answered with
--refuse-status while the first one publishes). DESCRIBE of a path answers 200
with the publisher's description while someone publishes there, 404 otherwise;
with --describe plain the description is the server's own, without the
publisher's session name, as servers that rebuild it answer. A publisher that
sends nothing for --read-timeout seconds is let go.

With --auth basic|digest|digest-qop the server wants the pair --user/--password
(UTF-8) on every request but OPTIONS: one without a valid Authorization header
is answered 401 with a Basic challenge, or a Digest one (MD5, realm "room", a
fresh nonce for each connection; digest-qop adds qop="auth" and then wants nc,
cnonce and qop in the answer), checked as RFC 2617 does over the UTF-8 bytes
and the uri the client put in the header. A restarted stand-in may want another
password, as a server whose password was changed. One line on stdout per
event, flushed:

  listening port=<port>                 it takes connections from then on
  publish id=<n> path=<p> title=<s> t=<epoch s>   a push took the path
  refused id=<n> status=<code>          a second publisher refused
  kicked id=<n> by=<m> t=<epoch s>      publisher n lost the path to m
  first_frame id=<n> t=<epoch s>        publisher n's first whole key frame
  frames id=<n> n=<count>               its frames, after 1, 30 and every 150th
  timeout id=<n> t=<epoch s>            publisher n went silent and was let go
  gone id=<n> frames=<count> t=<epoch s>   publisher n's connection closed
  describe path=<p> status=<code>       a DESCRIBE was answered
  auth method=<M> result=none|wrong|ok  a request's authorization (none: no
                                        header; wrong: one that does not check out)

Connections that close without a request (port probes) are shrugged off. Runs
until it is ended; its name is not like ffmpeg, so a stop click leaves it be.

  rtsp_room.py [--port 8554] [--policy take|refuse] [--refuse-status 400]
               [--read-timeout 10] [--describe verbatim|plain] [--first-id 1]
               [--auth none|basic|digest|digest-qop --user U --password P]"""
import argparse
import base64
import binascii
import hashlib
import itertools
import os
import re
import secrets
import socket
import socketserver
import sys
import threading
import time

REASONS = {200: "OK", 401: "Unauthorized", 400: "Bad Request", 403: "Forbidden", 404: "Not Found",
           453: "Not Enough Bandwidth", 454: "Session Not Found", 455: "Method Not Valid"}
PLAIN_SDP = ("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Stream\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
             "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n")

lock = threading.Lock()
paths = {}  # path -> the Publisher that holds it
ids = itertools.count(1)  # publishers, numbered from --first-id


def say(line):
    print(line, flush=True)


def now():
    return f"{time.time():.6f}"


def path_of(url):
    """The path of rtsp://host:port/path, without a track's suffix."""
    rest = url.split("://", 1)[-1]
    path = rest.split("/", 1)[1] if "/" in rest else ""
    return path.split("/trackID=")[0].rstrip("/")


REALM = "room"


def md5(*parts):
    return hashlib.md5(":".join(parts).encode("utf-8")).hexdigest()


def utf8(header):
    """A header value as the client sent it: read_headers takes bytes as latin-1."""
    return header.encode("latin-1").decode("utf-8", "replace")


def digest_fields(value):
    """The name=value and name="value" pairs of a Digest header (nc comes bare)."""
    return {k.lower(): quoted or bare
            for k, quoted, bare in re.findall(r'(\w+)\s*=\s*(?:"([^"]*)"|([^\s,]*))', value)}


def authorized(auth, user, password, nonce, method, header):
    """Whether Authorization `header` of a `method` request carries the pair."""
    scheme, _, rest = utf8(header).strip().partition(" ")
    if auth == "basic":
        if scheme.lower() != "basic":
            return False
        try:
            given = base64.b64decode(rest.strip(), validate=True)
        except (binascii.Error, ValueError):
            return False
        return given == f"{user}:{password}".encode("utf-8")
    if scheme.lower() != "digest":
        return False
    f = digest_fields(rest)
    if (f.get("username") != user or f.get("realm") != REALM or f.get("nonce") != nonce
            or f.get("algorithm", "MD5").upper() != "MD5" or "uri" not in f):
        return False
    ha1, ha2 = md5(user, REALM, password), md5(method, f["uri"])
    if auth == "digest-qop":
        if f.get("qop") != "auth" or not re.fullmatch(r"[0-9a-fA-F]{8}", f.get("nc", "")) \
                or not f.get("cnonce"):
            return False
        want = md5(ha1, nonce, f["nc"], f["cnonce"], "auth", ha2)
    else:
        if "qop" in f:
            return False
        want = md5(ha1, nonce, ha2)
    return secrets.compare_digest(f.get("response", "").lower(), want)


def title_of(sdp):
    for line in sdp.splitlines():
        if line.startswith("s="):
            return line[2:].strip()
    return ""


class Publisher:
    def __init__(self, number, connection):
        self.id = number
        self.connection = connection
        self.sdp = ""
        self.frames = 0
        self.key_seen = False
        self.kicked = False

    def kick(self):
        self.kicked = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def media(self, channel, packet):
        """Counts whole frames (RTP's marker bit) once a key frame (IDR) began."""
        if channel != 0 or len(packet) < 13:
            return
        nal = packet[12] & 0x1F
        if nal == 5 or (nal == 28 and len(packet) > 13 and packet[13] & 0x1F == 5):
            self.key_seen = True
        if packet[1] & 0x80 and self.key_seen:
            self.frames += 1
            if self.frames == 1:
                say(f"first_frame id={self.id} t={now()}")
            if self.frames in (1, 30) or self.frames % 150 == 0:
                say(f"frames id={self.id} n={self.frames}")


def read_headers(stream, first):
    line = first + stream.readline()
    headers = {}
    while True:
        header = stream.readline()
        if not header:
            return None
        if header in (b"\r\n", b"\n"):
            break
        name, _, value = header.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    body = stream.read(length).decode("latin-1") if length else ""
    return line.decode("latin-1").split(), headers, body


class Handler(socketserver.StreamRequestHandler):
    def setup(self):
        super().setup()
        self.connection.settimeout(self.server.read_timeout)
        self.publisher = None
        self.nonce = secrets.token_hex(16)

    def challenge(self):
        if self.server.auth == "basic":
            return f'WWW-Authenticate: Basic realm="{REALM}"'
        qop = ', qop="auth"' if self.server.auth == "digest-qop" else ""
        return f'WWW-Authenticate: Digest realm="{REALM}", nonce="{self.nonce}"{qop}'

    def allowed(self, method, headers):
        """Says the request's authorization decision; False once it was answered 401."""
        server = self.server
        header = headers.get("authorization")
        if header is None:
            result = "none"
        elif authorized(server.auth, server.user, server.password, self.nonce, method, header):
            result = "ok"
        else:
            result = "wrong"
        say(f"auth method={method} result={result}")
        return result == "ok"

    def reply(self, status, cseq, extra=(), body=""):
        lines = [f"RTSP/1.0 {status} {REASONS.get(status, 'Refused')}", f"CSeq: {cseq}", *extra]
        if body:
            lines += ["Content-Type: application/sdp", f"Content-Length: {len(body.encode())}"]
        self.wfile.write(("\r\n".join(lines) + "\r\n\r\n" + body).encode("latin-1"))
        self.wfile.flush()

    def announce(self, url, cseq, sdp):
        path = path_of(url)
        with lock:
            holder = paths.get(path)
            if holder and self.server.policy == "refuse":
                number = next(ids)
                say(f"refused id={number} status={self.server.refuse_status}")
                self.reply(self.server.refuse_status, cseq)
                return
            self.publisher = Publisher(next(ids), self.connection)
            self.publisher.sdp = sdp
            self.publisher.path = path
            paths[path] = self.publisher
            if holder:
                say(f"kicked id={holder.id} by={self.publisher.id} t={now()}")
                holder.kick()
            say(f"publish id={self.publisher.id} path={path} title={title_of(sdp)} t={now()}")
        self.reply(200, cseq)

    def describe(self, url, cseq):
        path = path_of(url)
        with lock:
            holder = paths.get(path)
            sdp = holder.sdp if holder else ""
        say(f"describe path={path} status={200 if holder else 404}")
        if not holder:
            self.reply(404, cseq)
        else:
            self.reply(200, cseq, [f"Content-Base: {url}/"],
                       sdp if self.server.describe == "verbatim" else PLAIN_SDP)

    def serve(self, first):
        parsed = read_headers(self.rfile, first)
        if parsed is None:
            return False
        words, headers, body = parsed
        if len(words) < 2:
            return False
        method, url, cseq = words[0], words[1], headers.get("cseq", "0")
        session = ["Session: 12345678;timeout=60"]
        if method != "OPTIONS" and self.server.auth != "none" and not self.allowed(method, headers):
            self.reply(401, cseq, [self.challenge()])
            return True
        if method == "OPTIONS":
            self.reply(200, cseq, ["Public: DESCRIBE, ANNOUNCE, SETUP, PLAY, RECORD, TEARDOWN"])
        elif method == "ANNOUNCE":
            self.announce(url, cseq, body)
        elif method == "DESCRIBE":
            self.describe(url, cseq)
        elif method == "SETUP" and self.publisher:
            self.reply(200, cseq, [f"Transport: {headers.get('transport', '')}", *session])
        elif method == "RECORD" and self.publisher:
            self.reply(200, cseq, session)
        elif method == "TEARDOWN":
            self.reply(200, cseq, session)
            return False
        else:
            self.reply(455, cseq)
        return True

    def handle(self):
        try:
            while True:
                first = self.rfile.read(1)
                if not first:
                    return
                if first == b"$":
                    head = self.rfile.read(3)
                    if len(head) < 3:
                        return
                    packet = self.rfile.read(int.from_bytes(head[1:3], "big"))
                    if self.publisher:
                        self.publisher.media(head[0], packet)
                elif not self.serve(first):
                    return
        except socket.timeout:
            if self.publisher:
                say(f"timeout id={self.publisher.id} t={now()}")
        except (ConnectionError, OSError, ValueError):
            pass

    def finish(self):
        publisher = self.publisher
        if publisher:
            with lock:
                if paths.get(publisher.path) is publisher:
                    del paths[publisher.path]
            say(f"gone id={publisher.id} frames={publisher.frames} t={now()}")
        try:
            super().finish()
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8554)
    parser.add_argument("--policy", choices=("take", "refuse"), default="take")
    parser.add_argument("--refuse-status", type=int, default=400)
    parser.add_argument("--read-timeout", type=float, default=10)
    parser.add_argument("--describe", choices=("verbatim", "plain"), default="verbatim")
    parser.add_argument("--first-id", type=int, default=1)
    parser.add_argument("--auth", choices=("none", "basic", "digest", "digest-qop"), default="none")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    global ids
    ids = itertools.count(args.first_id)
    if args.address not in ("127.0.0.1", "::1"):
        sys.exit("only loopback")
    Server.address_family = socket.AF_INET6 if ":" in args.address else socket.AF_INET
    with Server((args.address, args.port), Handler) as server:
        server.policy, server.refuse_status = args.policy, args.refuse_status
        server.read_timeout, server.describe = args.read_timeout, args.describe
        # The pair as UTF-8 whatever the locale the test runs in.
        server.auth = args.auth
        server.user, server.password = (os.fsencode(v).decode("utf-8") for v in (args.user, args.password))
        say(f"listening port={args.port}")
        server.serve_forever()


if __name__ == "__main__":
    main()
