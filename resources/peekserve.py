"""Preview of a website download that is still running.

Started by Quorvel in the job's folder. Reads one JSON request line on standard input:
{"streams": [{"file": <name in this folder>, "length": <bytes>}, ...]}. Serves each partial
file on 127.0.0.1 at its full announced length (a read waits for bytes that have not arrived
yet), writes "preview.edl" that joins the streams for the player, prints the ready line, and
runs until its standard input ends or it is asked to terminate.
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
STALL_LIMIT = 60.0  # seconds a read waits for bytes that do not arrive
POLL = 0.1


def fail(message):
    sys.stderr.write("peekserve: %s\n" % message)
    sys.exit(2)


def plain_name(name):
    return isinstance(name, str) and name not in ("", ".", "..") and "/" not in name and "\0" not in name


def read_request():
    line = sys.stdin.buffer.readline(65536)
    request = json.loads(line)
    streams = request.get("streams") if isinstance(request, dict) else None
    if not isinstance(streams, list) or not streams:
        fail("no streams")
    result = []
    for stream in streams:
        name = stream.get("file") if isinstance(stream, dict) else None
        length = stream.get("length") if isinstance(stream, dict) else None
        if not plain_name(name) or not isinstance(length, int) or isinstance(length, bool) or length <= 0:
            fail("bad stream")
        result.append((name, length))
    return result


def open_stream(name):
    """The partial file, or the finished one once the download renamed it."""
    candidates = [name]
    if name.endswith(".part"):
        candidates.append(name[: -len(".part")])
    for candidate in candidates:
        try:
            return os.open(candidate, os.O_RDONLY | os.O_NOFOLLOW)
        except OSError:
            continue
    return None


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

    def stream(self):
        prefix = "/%s/" % self.server.token
        if not self.path.startswith(prefix):
            return None
        try:
            index = int(self.path[len(prefix):])
        except ValueError:
            return None
        if 0 <= index < len(self.server.streams):
            return self.server.streams[index]
        return None

    def do_HEAD(self):
        self.respond(body=False)

    def do_GET(self):
        self.respond(body=True)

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
        handle = None
        waited = 0.0
        try:
            while position < end:
                if handle is None:
                    handle = open_stream(name)
                data = os.pread(handle, min(CHUNK, end - position), position) if handle is not None else b""
                if not data:
                    # Not written yet: wait for the download, but not for ever. Open the name
                    # again next time, since the download renames the finished file.
                    if handle is not None:
                        os.close(handle)
                        handle = None
                    if waited >= STALL_LIMIT:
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
            if handle is not None:
                os.close(handle)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def edl_line(url):
    return "%%%d%%%s" % (len(url.encode("utf-8")), url)


def write_edl(urls):
    lines = ["# mpv EDL v0"]
    for number, url in enumerate(urls):
        if number:
            lines.append("!new_stream")
        lines.append("!no_clip")
        lines.append(edl_line(url))
    temporary = ".preview.edl.%s" % secrets.token_hex(4)
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")
    os.replace(temporary, "preview.edl")


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    streams = read_request()
    server = Server(("127.0.0.1", 0), Handler)
    server.streams = streams
    server.token = secrets.token_hex(16)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    write_edl(["http://127.0.0.1:%d/%s/%d" % (port, server.token, index) for index in range(len(streams))])
    sys.stdout.write(json.dumps({"event": "ready", "file": "preview.edl"}) + "\n")
    sys.stdout.flush()
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
