"""Preview of one file of a torrent download that is still running.

Started by Quorvel in the job's folder. Reads one JSON request line on standard input:
{"index", "file", "length", "offset", "pieceLength", "pieceCount"}. Serves the payload file on
127.0.0.1 at its full length; a read returns only bytes whose pieces the worker's bitmap
"preview.bits" marks as present, and while it waits the playing positions go into
"preview-demand.json", which makes the worker fetch those pieces first. Writes "preview.edl",
prints the ready line and runs until its standard input ends or it is asked to terminate.
"""

import json
import os
import signal
import sys
import threading
import time

sys.path.append(os.path.dirname(os.path.abspath(__file__)))  # isolated mode leaves it out
import previewhttp  # noqa: E402

STALL_LIMIT = 120.0  # seconds a read waits for pieces that do not arrive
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
        try:
            previewhttp.replace_file("preview-demand.json", ".preview-demand",
                                     json.dumps({"index": self.index, "positions": positions}))
            self.written = tuple(positions)
        except OSError:
            pass


class PieceFile:
    """The payload file, read only where its pieces are present; the position a read is at
    goes into the demand while the read lasts."""

    def __init__(self, request, demand, name):
        self.pieces = Pieces(request)
        self.demand = demand
        self.name = name
        self.handle = None

    def read(self, position, limit):
        self.pieces.refresh()
        count = self.pieces.available(position, limit)
        if count and self.handle is None:
            try:
                self.handle = os.open(self.name, os.O_RDONLY | os.O_NOFOLLOW)
            except OSError:
                count = 0
        data = os.pread(self.handle, count, position) if count else b""
        self.demand.set(self, position)
        return data

    def close(self):
        self.demand.set(self, None)
        if self.handle is not None:
            os.close(self.handle)
            self.handle = None


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    request = read_request()
    demand = Demand(request["index"])
    threading.Thread(target=demand.run, daemon=True).start()
    server = previewhttp.Server([(request["file"], request["length"])],
                                lambda name: PieceFile(request, demand, name), STALL_LIMIT)
    server.start()
    previewhttp.write_edl([previewhttp.edl_line(server.url(0))])
    previewhttp.announce_and_wait()


if __name__ == "__main__":
    main()
