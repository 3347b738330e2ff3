"""Preview of a website download that is still running.

Started by Quorvel in the job's folder. Reads one JSON request line on standard input:
{"streams": [{"file": <name in this folder>, "length": <bytes>}, ...]}. Serves each partial
file on 127.0.0.1 at its full announced length (a read waits for bytes that have not arrived
yet), writes "preview.edl" that joins the streams for the player, prints the ready line, and
runs until its standard input ends or it is asked to terminate.
"""

import json
import os
import signal
import sys

sys.path.append(os.path.dirname(os.path.abspath(__file__)))  # isolated mode leaves it out
import previewhttp  # noqa: E402

STALL_LIMIT = 60.0  # seconds a read waits for bytes that do not arrive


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


class PartialFile:
    """A stream as the download writes it; opened again after a read found nothing, since the
    download renames the finished file."""

    def __init__(self, name):
        self.name = name
        self.handle = None

    def read(self, position, limit):
        if self.handle is None:
            self.handle = open_stream(self.name)
        if self.handle is None:
            return b""
        data = os.pread(self.handle, limit, position)
        if not data:
            self.close()
        return data

    def close(self):
        if self.handle is not None:
            os.close(self.handle)
            self.handle = None


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    streams = read_request()
    server = previewhttp.Server(streams, PartialFile, STALL_LIMIT)
    server.start()
    lines = []
    for index in range(len(streams)):
        if index:
            lines.append("!new_stream")
        lines.append("!no_clip")
        lines.append(previewhttp.edl_line(server.url(index)))
    previewhttp.write_edl(lines)
    previewhttp.announce_and_wait()


if __name__ == "__main__":
    main()
