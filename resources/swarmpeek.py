"""Preview of one file of a torrent download that is still running.

Started by Quorvel in the job's folder. Reads one JSON request line on standard input:
{"index", "file", "length", "offset", "pieceLength", "pieceCount"}. Serves the payload file on
127.0.0.1 at its full length; a read returns only bytes whose pieces the worker's bitmap
"preview.bits" marks as present, and while it waits the playing positions go into
"preview-demand.json", which makes the worker fetch those pieces first. Writes "preview.edl",
prints the ready line and runs until its standard input ends or it is asked to terminate.
"""

import http.server
import json
import os
import secrets
import signal
import socketserver
import sys
import threading
import time

CHUNK = 65536
STALL_LIMIT = 120.0  # seconds a read waits for pieces that do not arrive
POLL = 0.1
DEMAND_PERIOD = 1.0  # the worker ignores a demand older than 4 s
MAXIMUM_POSITIONS = 6


def fail(message):
    sys.stderr.write("swarmpeek: %s\n" % message)
    sys.exit(2)


def integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def read_request():
    request = json.loads(sys.stdin.buffer.readline(65536))
    if not isinstance(request, dict):
        fail("bad request")
    keys = ("index", "length", "offset", "pieceLength", "pieceCount")
    if not all(integer(request.get(key)) for key in keys):
        fail("bad request")
    path = request.get("file")
    parts = path.split("/") if isinstance(path, str) else []
    if not parts or path.startswith("/") or any(part in ("", ".", "..") or "\0" in part for part in parts):
        fail("bad file")
    if request["length"] <= 0 or request["offset"] < 0 or request["pieceLength"] <= 0 or request["pieceCount"] <= 0:
        fail("bad request")
    return request


class Pieces:
    """The worker's bitmap: bit i % 8 of byte i // 8 is piece i."""

    def __init__(self, request):
        self.request = request
        self.bits = b""
        self.read_at = 0.0

    def refresh(self):
        try:
            descriptor = os.open("preview.bits", os.O_RDONLY | os.O_NOFOLLOW)
        except OSError:
            return
        try:
            self.bits = os.read(descriptor, (self.request["pieceCount"] + 7) // 8)
        finally:
            os.close(descriptor)

    def has(self, piece):
        byte = piece // 8
        return byte < len(self.bits) and self.bits[byte] & (1 << (piece % 8)) != 0

    def available(self, position, limit):
        """How many bytes from `position` on (at most `limit`) lie in present pieces."""
        length = self.request["pieceLength"]
        absolute = self.request["offset"] + position
        piece = absolute // length
        end = absolute
        while end - absolute < limit and piece < self.request["pieceCount"] and self.has(piece):
            piece += 1
            end = piece * length
        return max(0, min(end - absolute, limit))


class Demand:
    """The positions that readers wait at, written for the worker while any is waiting."""

    def __init__(self, index):
        self.index = index
        self.lock = threading.Lock()
        self.positions = {}
        self.written = ()

    def set(self, reader, position):
        with self.lock:
            if position is None:
                self.positions.pop(reader, None)
            else:
                self.positions[reader] = position

    def run(self):
        while True:
            with self.lock:
                positions = sorted(set(self.positions.values()))[:MAXIMUM_POSITIONS]
            if positions or self.written:
                self.write(positions)
            time.sleep(DEMAND_PERIOD)

    def write(self, positions):
        temporary = ".preview-demand.%s" % secrets.token_hex(4)
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
            with os.fdopen(descriptor, "w") as handle:
                json.dump({"index": self.index, "positions": positions}, handle)
            os.replace(temporary, "preview-demand.json")
            self.written = tuple(positions)
        except OSError:
            try:
                os.unlink(temporary)
            except OSError:
                pass


def parse_range(header, length):
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    first, _, last = header[len("bytes="):].strip().partition("-")
    try:
        if first == "":
            count = int(last)
            if count <= 0:
                return "invalid"
            return max(0, length - count), length - 1
        start = int(first)
        end = int(last) if last else length - 1
    except ValueError:
        return None
    if start < 0 or start >= length or end < start:
        return "invalid"
    return start, min(end, length - 1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_HEAD(self):
        self.respond(body=False)

    def do_GET(self):
        self.respond(body=True)

    def respond(self, body):
        if self.path != "/%s/0" % self.server.token:
            self.send_error(404)
            return
        length = self.server.request["length"]
        wanted = parse_range(self.headers.get("Range"), length)
        if wanted == "invalid":
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % length)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start, end = wanted if wanted else (0, length - 1)
        self.send_response(206 if wanted else 200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if wanted:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, length))
        self.end_headers()
        if body:
            self.send_bytes(start, end + 1)

    def send_bytes(self, position, end):
        pieces = Pieces(self.server.request)
        demand = self.server.demand
        reader = object()
        handle = None
        waited = 0.0
        try:
            while position < end:
                pieces.refresh()
                count = pieces.available(position, min(CHUNK, end - position))
                if count and handle is None:
                    try:
                        handle = os.open(self.server.request["file"], os.O_RDONLY | os.O_NOFOLLOW)
                    except OSError:
                        count = 0
                data = os.pread(handle, count, position) if count else b""
                if not data:
                    demand.set(reader, position)
                    if waited >= STALL_LIMIT:
                        self.close_connection = True
                        return
                    time.sleep(POLL)
                    waited += POLL
                    continue
                waited = 0.0
                demand.set(reader, position)
                self.wfile.write(data)
                position += len(data)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            demand.set(reader, None)
            if handle is not None:
                os.close(handle)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def write_edl(url):
    lines = ["# mpv EDL v0", "%%%d%%%s" % (len(url.encode("utf-8")), url)]
    temporary = ".preview.edl.%s" % secrets.token_hex(4)
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")
    os.replace(temporary, "preview.edl")


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    request = read_request()
    server = Server(("127.0.0.1", 0), Handler)
    server.request = request
    server.token = secrets.token_hex(16)
    server.demand = Demand(request["index"])
    threading.Thread(target=server.demand.run, daemon=True).start()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    write_edl("http://127.0.0.1:%d/%s/0" % (server.server_address[1], server.token))
    sys.stdout.write(json.dumps({"event": "ready", "file": "preview.edl"}) + "\n")
    sys.stdout.flush()
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
