"""What the two preview scripts share: the server on 127.0.0.1 that answers each stream at its
full announced length (a read waits for bytes that have not arrived yet), the write that
replaces a file in one step, "preview.edl", and the ready line followed by the wait for the end
of standard input.

A script names its streams as (file, length) pairs and hands the server a function that opens
one for reading: an object with read(position, limit) -> bytes (empty while nothing is there
yet) and close().
"""

import http.server
import json
import os
import secrets
import socketserver
import sys
import threading
import time

CHUNK = 65536
POLL = 0.1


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

    def stream(self):
        # Only the paths handed out in the preview's URLs.
        for index, stream in enumerate(self.server.streams):
            if self.path == self.server.path(index):
                return stream
        return None

    def respond(self, body):
        stream = self.stream()
        if stream is None:
            self.send_error(404)
            return
        name, length = stream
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
            self.send_bytes(name, start, end + 1)

    def send_bytes(self, name, position, end):
        source = self.server.open_source(name)
        waited = 0.0
        try:
            while position < end:
                data = source.read(position, min(CHUNK, end - position))
                if not data:
                    # Not there yet: wait for the download, but not for ever.
                    if waited >= self.server.stall_limit:
                        self.close_connection = True
                        return
                    time.sleep(POLL)
                    waited += POLL
                    continue
                waited = 0.0
                self.wfile.write(data)
                position += len(data)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            source.close()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, streams, open_source, stall_limit):
        super().__init__(("127.0.0.1", 0), Handler)
        self.streams = streams
        self.open_source = open_source
        self.stall_limit = stall_limit  # seconds a read waits for bytes that do not arrive
        self.token = secrets.token_hex(16)

    def path(self, index):
        return "/%s/%d" % (self.token, index)

    def url(self, index):
        return "http://127.0.0.1:%d%s" % (self.server_address[1], self.path(index))

    def start(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()


def replace_file(name, temporary, text):
    """Writes `name` through a new hidden file, so that a reader sees the old or the new whole."""
    temporary = "%s.%s" % (temporary, secrets.token_hex(4))
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        with os.fdopen(descriptor, "w", encoding="utf-8") as handle:
            handle.write(text)
        os.replace(temporary, name)
    except OSError:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def edl_line(url):
    return "%%%d%%%s" % (len(url.encode("utf-8")), url)


def write_edl(lines):
    replace_file("preview.edl", ".preview.edl", "\n".join(["# mpv EDL v0"] + lines) + "\n")


def announce_and_wait():
    """Prints the ready line, then runs until standard input ends."""
    sys.stdout.write(json.dumps({"event": "ready", "file": "preview.edl"}) + "\n")
    sys.stdout.flush()
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)
