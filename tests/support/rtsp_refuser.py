#!/usr/bin/python3
"""A media server that refuses every push: on ADDRESS:PORT it answers OPTIONS as
an RTSP server does and ANNOUNCE with the status it is given (400, 401, 403, 404,
453, ...), as a server answers a bad stream name, a missing password, a path it
does not serve or one already in use. One line on stdout per event, flushed:

  listening port=<port>        it takes connections from then on
  request <METHOD>             a request came in
  refused <status>             an ANNOUNCE was answered with the status

Connections that close without a request (port probes) are shrugged off. Runs
until it is ended; its name is not like ffmpeg, so a stop click leaves it be.

  rtsp_refuser.py [--address 127.0.0.1] [--port 8554] STATUS"""
import argparse
import socket
import socketserver
import sys

REASONS = {400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
           453: "Not Enough Bandwidth", 454: "Session Not Found", 461: "Unsupported Transport",
           500: "Internal Server Error", 503: "Service Unavailable"}


def say(line):
    print(line, flush=True)


def read_request(stream):
    """The request line and headers (a dict, lower-case names), its body read and
    dropped; None once the peer is gone."""
    line = stream.readline()
    if not line:
        return None
    headers = {}
    while True:
        header = stream.readline()
        if not header or header in (b"\r\n", b"\n"):
            break
        name, _, value = header.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    if length:
        stream.read(length)
    return line.decode("latin-1").split(), headers


def handler_for(status):
    class Refuse(socketserver.StreamRequestHandler):
        def handle(self):
            while True:
                try:
                    request = read_request(self.rfile)
                except (ConnectionError, ValueError):
                    return
                if request is None:
                    return
                words, headers = request
                if not words:
                    return
                say(f"request {words[0]}")
                cseq = headers.get("cseq", "0")
                lines = []
                if words[0] == "OPTIONS":
                    lines = ["RTSP/1.0 200 OK", f"CSeq: {cseq}",
                             "Public: DESCRIBE, ANNOUNCE, SETUP, PLAY, RECORD, PAUSE, TEARDOWN"]
                else:
                    lines = [f"RTSP/1.0 {status} {REASONS.get(status, 'Refused')}", f"CSeq: {cseq}"]
                    if status == 401:
                        lines.append('WWW-Authenticate: Basic realm="room"')
                    if words[0] == "ANNOUNCE":
                        say(f"refused {status}")
                try:
                    self.wfile.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
                    self.wfile.flush()
                except ConnectionError:
                    return

    return Refuse


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8554)
    parser.add_argument("status", type=int)
    args = parser.parse_args()
    if args.address not in ("127.0.0.1", "::1"):
        sys.exit("only loopback")
    Server.address_family = socket.AF_INET6 if ":" in args.address else socket.AF_INET
    with Server((args.address, args.port), handler_for(args.status)) as server:
        say(f"listening port={args.port}")
        server.serve_forever()


if __name__ == "__main__":
    main()
