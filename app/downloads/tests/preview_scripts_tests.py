"""The two preview scripts run as Quorvel runs them, in a job folder of partial files, and read
over HTTP on 127.0.0.1: full announced lengths, ranges, reads that wait for bytes or pieces,
and the torrent script's demand file."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

RESOURCES = os.path.abspath(sys.argv.pop(1))


class Script:
    def __init__(self, name, folder, request):
        self.folder = folder
        self.events = open(os.path.join(folder, "events.jsonl"), "wb")
        self.process = subprocess.Popen(
            [sys.executable, "-I", "-B", "-u", os.path.join(RESOURCES, name)],
            cwd=folder, stdin=subprocess.PIPE, stdout=self.events, stderr=subprocess.DEVNULL,
            env={"PATH": "/usr/bin:/bin", "HOME": folder, "LANG": "en_US.UTF-8"})
        self.process.stdin.write(json.dumps(request).encode() + b"\n")
        self.process.stdin.flush()

    def ready(self):
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            with open(os.path.join(self.folder, "events.jsonl"), "rb") as handle:
                line = handle.readline()
            if line.endswith(b"\n"):
                return json.loads(line)
            time.sleep(0.05)
        raise AssertionError("no ready line")

    def urls(self):
        with open(os.path.join(self.folder, "preview.edl")) as handle:
            lines = handle.read().splitlines()
        self.edl = lines
        return [line.split("%", 2)[2] for line in lines if line.startswith("%")]

    def end(self):
        self.process.stdin.close()
        code = self.process.wait(5)
        self.events.close()
        return code


def fetch(url, headers=None, timeout=10):
    request = urllib.request.Request(url, headers=headers or {})
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return response.status, dict(response.headers), response.read()


def write(path, data, mode="wb"):
    with open(path, mode) as handle:
        handle.write(data)


class WebsitePreview(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.video = bytes(range(256)) * 40
        write(os.path.join(self.folder, "media.f1.mp4.part"), self.video[:1000])
        write(os.path.join(self.folder, "media.f2.m4a.part"), b"audio")
        self.script = Script("peekserve.py", self.folder, {"streams": [
            {"file": "media.f1.mp4.part", "length": len(self.video)},
            {"file": "media.f2.m4a.part", "length": 5}]})

    def tearDown(self):
        self.script.process.kill()
        self.script.process.wait()
        shutil.rmtree(self.folder)

    def test_serves_the_streams_at_their_full_length_as_they_arrive(self):
        self.assertEqual(self.script.ready(), {"event": "ready", "file": "preview.edl"})
        video, audio = self.script.urls()
        self.assertEqual(self.script.edl[0], "# mpv EDL v0")
        self.assertIn("!new_stream", self.script.edl)
        for url in (video, audio):
            self.assertTrue(url.startswith("http://127.0.0.1:"), url)

        self.assertEqual(fetch(audio)[2], b"audio")
        status, headers, body = fetch(video, {"Range": "bytes=10-19"})
        self.assertEqual((status, headers["Content-Range"], body), (206, "bytes 10-19/%d" % len(self.video), self.video[10:20]))

        # The rest arrives while a whole read waits for it; the download then drops ".part".
        def finish():
            time.sleep(0.5)
            write(os.path.join(self.folder, "media.f1.mp4.part"), self.video[1000:5000], "ab")
            time.sleep(0.3)
            write(os.path.join(self.folder, "media.f1.mp4"), self.video)
            os.unlink(os.path.join(self.folder, "media.f1.mp4.part"))
        threading.Thread(target=finish).start()
        status, headers, body = fetch(video)
        self.assertEqual((status, int(headers["Content-Length"])), (200, len(self.video)))
        self.assertEqual(body, self.video)
        # Served from the finished file too, and nothing past the end.
        self.assertEqual(fetch(video, {"Range": "bytes=-4"})[2], self.video[-4:])
        with self.assertRaises(urllib.error.HTTPError) as failure:
            fetch(video, {"Range": "bytes=%d-" % len(self.video)})
        self.assertEqual(failure.exception.code, 416)

        # Only the announced streams, only under the script's own path.
        base = video.rsplit("/", 2)[0]
        for wrong in (base + "/0", video[:-1] + "2", base + "/../media.f1.mp4"):
            with self.assertRaises(urllib.error.HTTPError):
                fetch(wrong)
        self.assertEqual(self.script.end(), 0)

    def test_refuses_names_outside_the_folder(self):
        self.script.process.kill()
        self.script.process.wait()
        for name in ("../escape.mp4", "/etc/passwd", ""):
            script = Script("peekserve.py", self.folder, {"streams": [{"file": name, "length": 4}]})
            self.assertNotEqual(script.process.wait(5), 0)
            script.events.close()


class TorrentPreview(unittest.TestCase):
    PIECE = 16384

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        os.mkdir(os.path.join(self.folder, "payload"))
        self.data = os.urandom(4 * self.PIECE)
        # The file starts half-way into piece 1 and ends in piece 5.
        self.offset = self.PIECE + self.PIECE // 2
        self.length = len(self.data) - self.PIECE
        self.content = self.data[: self.length]
        write(os.path.join(self.folder, "payload/1.mp4"), self.content[: self.PIECE // 2] + bytes(self.length - self.PIECE // 2))
        self.bits = bytearray(1)
        self.set_pieces([1])
        self.script = Script("swarmpeek.py", self.folder, {
            "index": 1, "file": "payload/1.mp4", "length": self.length, "offset": self.offset,
            "pieceLength": self.PIECE, "pieceCount": 6})

    def tearDown(self):
        self.script.process.kill()
        self.script.process.wait()
        shutil.rmtree(self.folder)

    def set_pieces(self, pieces):
        for piece in pieces:
            self.bits[piece // 8] |= 1 << (piece % 8)
        write(os.path.join(self.folder, "preview.bits"), bytes(self.bits))

    def test_reads_wait_for_pieces_and_ask_the_worker_for_them(self):
        self.assertEqual(self.script.ready(), {"event": "ready", "file": "preview.edl"})
        (url,) = self.script.urls()
        # Piece 1 holds the file's first half piece.
        self.assertEqual(fetch(url, {"Range": "bytes=0-%d" % (self.PIECE // 2 - 1)})[2], self.content[: self.PIECE // 2])

        wanted = {}
        def arrive():
            deadline = time.monotonic() + 5
            demand = os.path.join(self.folder, "preview-demand.json")
            while time.monotonic() < deadline and not os.path.exists(demand):
                time.sleep(0.05)
            with open(demand) as handle:
                wanted.update(json.load(handle))
            with open(os.path.join(self.folder, "payload/1.mp4"), "r+b") as handle:
                handle.write(self.content)
            self.set_pieces([2, 3, 4, 5])
        threading.Thread(target=arrive).start()
        status, headers, body = fetch(url, {"Range": "bytes=%d-" % (self.PIECE // 2)})
        self.assertEqual(status, 206)
        self.assertEqual(body, self.content[self.PIECE // 2:])
        # The reader waited at the first missing byte of the file.
        self.assertEqual(wanted, {"index": 1, "positions": [self.PIECE // 2]})
        self.assertEqual(self.script.end(), 0)

    def test_refuses_paths_outside_the_folder(self):
        self.script.process.kill()
        self.script.process.wait()
        for path in ("../x.mp4", "/etc/passwd", "payload/../../x.mp4"):
            script = Script("swarmpeek.py", self.folder, {
                "index": 1, "file": path, "length": 4, "offset": 0, "pieceLength": 4, "pieceCount": 1})
            self.assertNotEqual(script.process.wait(5), 0)
            script.events.close()


if __name__ == "__main__":
    unittest.main()
