"""Unit tests of the site script's pure parts: links and hosts, identifiers, qualities, the
"metadata" fields built from yt-dlp's info dictionaries (recorded shapes, since the sites
cannot be reached here) and the mapping of failures to codes.

Usage: sitegrab_tests.py <path of sitegrab.py>
"""

import importlib.util
import json
import subprocess
import sys
import textwrap
import unittest
import urllib.error

SCRIPT = sys.argv.pop(1)
spec = importlib.util.spec_from_file_location("sitegrab", SCRIPT)
sitegrab = importlib.util.module_from_spec(spec)
spec.loader.exec_module(sitegrab)
Failure = sitegrab.Failure


def code_of(call, *args):
    try:
        call(*args)
        return "success"
    except Failure as failure:
        return failure.code


class Links(unittest.TestCase):
    def test_exactly_one_http_link(self):
        self.assertEqual(sitegrab.single_link("look: https://www.youtube.com/watch?v=dQw4w9WgXcQ."),
                         "https://www.youtube.com/watch?v=dQw4w9WgXcQ")
        self.assertEqual(sitegrab.single_link("HTTPS://video.example.com/a"), "https://video.example.com/a")
        self.assertEqual(sitegrab.single_link("【标题】 https://b23.tv/abc，复制"), "https://b23.tv/abc")
        self.assertEqual(sitegrab.single_link("https://a.example/x https://a.example/x"), "https://a.example/x")
        cases = {
            "": "unsupported_url",
            "nothing here": "unsupported_url",
            "file:///etc/passwd": "unsupported_url",
            "ftp://video.example.com/a": "unsupported_url",
            "https://a.example/1 https://a.example/2": "multiple_urls",
            "http://127.0.0.1/a": "unsupported_url",
            "http://2130706433/a": "unsupported_url",
            "http://0x7f.1/a": "unsupported_url",
            "http://[::1]/a": "unsupported_url",
            "http://localhost/a": "unsupported_url",
            "http://nas.local/a": "unsupported_url",
            "http://a.localhost/a": "unsupported_url",
            "http://intranet/a": "unsupported_url",
            "http://user:pw@video.example.com/a": "unsupported_url",
            "http://video.example.com:8080/a": "unsupported_url",
            "http://video.example.com:443/a": "success",
        }
        for text, expected in cases.items():
            self.assertEqual(code_of(sitegrab.single_link, text), expected, text)
        self.assertEqual(code_of(sitegrab.single_link, None), "unsupported_url")

    def test_address_forms_for_older_extractors(self):
        self.assertEqual(sitegrab.address_forms("twitter", "https://x.com/i/status/1600009574919962625"),
                         ["https://x.com/i/status/1600009574919962625",
                          "https://twitter.com/i/status/1600009574919962625"])
        self.assertEqual(sitegrab.address_forms("twitter", "https://mobile.x.com/a/status/1?s=20")[1],
                         "https://mobile.twitter.com/a/status/1?s=20")
        self.assertEqual(sitegrab.address_forms("twitter", "https://twitter.com/i/status/1"), ["https://twitter.com/i/status/1"])
        self.assertEqual(sitegrab.address_forms("website", "https://x.com/i/status/1"), ["https://x.com/i/status/1"])

    def test_the_installed_yt_dlp_takes_the_page_addresses_the_application_sends(self):
        import yt_dlp
        import yt_dlp.extractor
        import yt_dlp.version
        addresses = {
            "youtube": "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
            "tiktok": "https://www.tiktok.com/@_/video/6742501081818877190",
            "bilibili": "https://www.bilibili.com/video/BV1bK411W797?p=2",
            "weibo": "https://m.weibo.cn/status/4189191225395228",
            "acfun": "https://www.acfun.cn/v/ac35457073",
            "twitter": "https://x.com/i/status/1600009574919962625",
            "douyin": "https://www.douyin.com/video/6961737553342991651",
            "xiaohongshu": "https://www.xiaohongshu.com/explore/0123456789abcdef01234567?xsec_token=AB_c%3D&xsec_source=pc_feed",
        }
        if yt_dlp.version.__version__ < "2025.04.30":
            del addresses["xiaohongshu"]  # bookworm's yt-dlp has no extractor for it
        extractors = [ie for ie in yt_dlp.extractor.gen_extractor_classes() if ie.ie_key() != "Generic"]
        for platform, address in addresses.items():
            link = sitegrab.recognised_link(yt_dlp, platform, address)
            self.assertEqual(sitegrab.platform_of(link), platform, link)
            self.assertTrue(any(ie.suitable(link) for ie in extractors), link)
        self.assertEqual(sitegrab.recognised_link(yt_dlp, "website", "https://x.com/i/status/1"), "https://x.com/i/status/1")

    def test_hosts_name_their_platform(self):
        cases = {
            "https://youtu.be/dQw4w9WgXcQ": "youtube",
            "https://m.youtube.com/watch?v=x": "youtube",
            "https://notyoutube.com/watch": "website",
            "https://www.tiktok.com/@a/video/1": "tiktok",
            "https://b23.tv/x": "bilibili",
            "https://m.weibo.cn/status/1": "weibo",
            "https://www.acfun.cn/v/ac1": "acfun",
            "https://x.com/a/status/1": "twitter",
            "https://www.xiaohongshu.com/explore/0123456789abcdef01234567": "xiaohongshu",
            "https://v.douyin.com/abc/": "douyin",
            "https://fixture.example/page.html": "website",
        }
        for link, platform in cases.items():
            self.assertEqual(sitegrab.platform_of(link), platform, link)


class Identifiers(unittest.TestCase):
    def test_recorded_dictionaries(self):
        cases = [
            ("youtube", {"id": "dQw4w9WgXcQ"}, "https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"),
            ("bilibili", {"id": "BV1bK411W797_p2"}, "https://www.bilibili.com/video/BV1bK411W797?p=2", "BV1bK411W797_p2"),
            ("bilibili", {"id": "BV13x41117TL"}, "https://www.bilibili.com/video/BV13x41117TL", "BV13x41117TL_p1"),
            ("bilibili", {"id": "BV13x41117TL"}, "https://www.bilibili.com/video/BV13x41117TL?p=3", "BV13x41117TL_p3"),
            ("acfun", {"id": "35457073"}, "https://www.acfun.cn/v/ac35457073", "35457073"),
            ("twitter", {"id": "1600009574919962625"}, "https://x.com/i/status/1600009574919962625", "1600009574919962625"),
            ("douyin", {"id": "6961737553342991651"}, "https://www.douyin.com/video/6961737553342991651", "6961737553342991651"),
            ("tiktok", {"id": "6742501081818877190"}, "https://www.tiktok.com/@_/video/6742501081818877190", "6742501081818877190"),
            ("weibo", {"id": "4189191225395228"}, "https://m.weibo.cn/status/4189191225395228", "4189191225395228"),
            ("xiaohongshu", {"id": "whatever"}, "https://www.xiaohongshu.com/explore/0123456789abcdef01234567",
             "0123456789abcdef01234567"),
        ]
        for platform, info, link, expected in cases:
            self.assertEqual(sitegrab.video_id_for(platform, info, link), expected, info)
        self.assertEqual(code_of(sitegrab.video_id_for, "douyin", {"id": "123"}, "x"), "unsupported_video")
        self.assertEqual(code_of(sitegrab.video_id_for, "youtube", {"id": "short"}, "x"), "unsupported_video")

    def test_website_identifier_is_the_same_at_resolve_and_download(self):
        link = sitegrab.single_link("see HTTP://Fixture.example/split.mpd")
        self.assertEqual(sitegrab.single_link(link), link)
        identifier = sitegrab.video_id_for("website", {"id": "split"}, link)
        self.assertRegex(identifier, r"^[a-f0-9]{64}$")
        self.assertEqual(sitegrab.video_id_for("website", {"id": "other"}, link), identifier)


class Metadata(unittest.TestCase):
    def test_qualities_and_fields(self):
        info = {
            "id": "dQw4w9WgXcQ", "title": "Never", "duration": 212,
            "formats": [
                {"format_id": "137", "height": 1080, "vcodec": "avc1"},
                {"format_id": "299", "height": 1080, "vcodec": "avc1"},
                {"format_id": "313", "height": 2160, "vcodec": "vp9"},
                {"format_id": "22", "height": 720, "vcodec": "avc1"},
                {"format_id": "140", "height": None, "vcodec": "none"},
            ],
        }
        fields = sitegrab.metadata_fields("youtube", info, "https://www.youtube.com/watch?v=dQw4w9WgXcQ")
        self.assertEqual(fields["qualities"], [2160, 1080, 720])
        self.assertEqual(fields["defaultQuality"], 1080)
        self.assertEqual(fields["duration"], 212.0)
        self.assertIsNone(fields["sourceURL"])
        self.assertEqual(sitegrab.qualities_for("youtube", {"formats": [{"height": 1440, "vcodec": "x"}]}), ([1440], 1440))
        self.assertEqual(sitegrab.qualities_for("website", {"formats": [{"url": "x"}]}), ([0], 0))
        self.assertEqual(code_of(sitegrab.qualities_for, "tiktok", {"formats": [{"url": "x"}]}), "unsupported_video")

    def test_share_data_of_xiaohongshu_links(self):
        link = "https://www.xiaohongshu.com/explore/0123456789abcdef01234567?xsec_token=AB_c%3D&xsec_source=pc_feed"
        fields = sitegrab.metadata_fields("xiaohongshu", {"id": "0123456789abcdef01234567", "title": "n",
                                                          "formats": [{"height": 720, "vcodec": "h264"}]}, link)
        self.assertEqual((fields["shareToken"], fields["shareSource"]), ("AB_c=", "pc_feed"))
        self.assertEqual(sitegrab.share_data("youtube", link), (None, None))
        self.assertEqual(sitegrab.share_data("xiaohongshu", "https://www.xiaohongshu.com/explore/x?xsec_source=a%3Db"),
                         (None, None))

    def test_format_selection(self):
        self.assertEqual(sitegrab.format_selector(0), "bv*+ba/b")
        self.assertIn("[height=720]", sitegrab.format_selector(720))


class Codes(unittest.TestCase):
    def test_failures_map_to_the_thirteen_codes(self):
        class DownloadError(Exception):
            def __init__(self, message, exc_info=None):
                super().__init__(message)
                self.exc_info = exc_info

        full = OSError(28, "No space left on device")
        missing = urllib.error.HTTPError("http://a.example/", 404, "Not Found", {}, None)
        cases = [
            (DownloadError("ERROR: boom", (OSError, full, None)), "disk_full"),
            (DownloadError("ERROR: Unable to download webpage", (type(missing), missing, None)), "unavailable_video"),
            (DownloadError("ERROR: Requested format is not available"), "quality_unavailable"),
            (DownloadError("ERROR: [youtube] x: Sign in to confirm your age"), "login_required"),
            (DownloadError("ERROR: This video is DRM protected"), "drm_protected"),
            (DownloadError("ERROR: Unsupported URL: https://a.example/"), "unsupported_video"),
            (Failure("quality_unavailable"), "quality_unavailable"),
            (Failure("not_a_code"), "download_failed"),
            (RuntimeError("something else"), "download_failed"),
        ]
        for error, expected in cases:
            self.assertEqual(sitegrab.error_code_for(error), expected, str(error))
        self.assertEqual(sitegrab.error_code_for(RuntimeError("x"), refused=True), "unsupported_url")
        self.assertEqual(len(sitegrab.CODES), 13)


class Reach(unittest.TestCase):
    def test_only_public_unicast_addresses(self):
        refused = ["127.0.0.1", "127.8.9.10", "10.11.12.13", "172.16.0.1", "192.168.1.1", "169.254.169.254",
                   "100.64.0.1", "0.0.0.0", "224.0.0.1", "239.255.255.250", "255.255.255.255", "::1", "::",
                   "fe80::1%eth0", "fc00::1", "fd12:3456::1", "ff02::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1",
                   "not an address"]
        for address in refused:
            self.assertTrue(sitegrab.address_refused(address), address)
        for address in ["93.184.216.34", "8.8.8.8", "2606:4700:4700::1111", "::ffff:93.184.216.34"]:
            self.assertFalse(sitegrab.address_refused(address), address)

    def test_environment_names_proxies_and_test_hosts(self):
        def resolve(host, port, *args):
            return [(2, 1, 6, "", (host, port))]
        self.assertEqual(sitegrab.proxy_endpoints({"http_proxy": "http://127.0.0.1:3128", "HTTPS_PROXY": "127.0.0.2:8080",
                                                   "no_proxy": "a.example", "PATH": "/usr/bin"}, resolve),
                         {("127.0.0.1", 3128), ("127.0.0.2", 8080)})
        self.assertEqual(sitegrab.injected_hosts({"QUORVEL_SITEGRAB_HOSTS": "Rebind.Example.=127.0.0.1, b.example=::1,junk"}),
                         {"rebind.example": "127.0.0.1", "b.example": "::1"})
        self.assertEqual(sitegrab.injected_hosts({}), {})

    def test_ffmpeg_reads_local_files_only(self):
        merge = ["ffmpeg", "-y", "-i", "file:media.f1.mp4", "-i", "file:media.f2.m4a", "-c", "copy", "file:media.mp4"]
        self.assertEqual(sitegrab.ffmpeg_arguments(merge),
                         ["ffmpeg", "-y", "-protocol_whitelist", "file,pipe", "-i", "file:media.f1.mp4",
                          "-protocol_whitelist", "file,pipe", "-i", "file:media.f2.m4a", "-c", "copy", "file:media.mp4"])
        self.assertEqual(sitegrab.ffmpeg_arguments(["/usr/bin/ffprobe", "-show_streams", "file:media.mp4"]),
                         ["/usr/bin/ffprobe", "-protocol_whitelist", "file,pipe", "-show_streams", "file:media.mp4"])
        self.assertEqual(sitegrab.ffmpeg_arguments(["ffmpeg", "-version"]), ["ffmpeg", "-version"])
        for source in ("http://fixture.example/a.m3u8", "HTTPS://a.example/k", "crypto+http://a.example/s.ts",
                       "tcp://127.0.0.1:6379", "rtmp://a.example/live"):
            self.assertEqual(code_of(sitegrab.ffmpeg_arguments, ["ffmpeg", "-i", source, "out.mp4"]), "unsupported_video",
                             source)

    def test_guards_of_a_running_script(self):
        """In a fresh interpreter: connections, names, requests and programs as the guards let them."""
        probe = textwrap.dedent("""
            import http.client, importlib.util, json, os, socket, subprocess, sys
            spec = importlib.util.spec_from_file_location("sitegrab", sys.argv[1])
            sitegrab = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(sitegrab)
            listener = socket.socket()
            listener.bind(("127.0.0.1", 0))
            listener.listen(8)
            port = listener.getsockname()[1]
            other = socket.socket()
            other.bind(("127.0.0.1", 0))
            other.listen(8)
            environ = {"http_proxy": "http://127.0.0.1:%d" % port, "QUORVEL_SITEGRAB_HOSTS": "rebind.example=127.0.0.1"}
            state = {"refused": False}
            sitegrab.install_guards(state, environ)
            seen = {}
            def attempt(name, call):
                try:
                    call()
                    seen[name] = "connected"
                except sitegrab.RefusedAddress:
                    seen[name] = "refused"
                except sitegrab.Failure as failure:
                    seen[name] = failure.code
                except OSError as error:
                    seen[name] = type(error).__name__
            attempt("proxy", lambda: socket.create_connection(("127.0.0.1", port)).close())
            attempt("other port", lambda: socket.create_connection(("127.0.0.1", other.getsockname()[1])).close())
            attempt("named", lambda: socket.create_connection(("rebind.example", other.getsockname()[1])).close())
            attempt("raw", lambda: socket.socket().connect(("127.0.0.1", other.getsockname()[1])))
            attempt("connect_ex", lambda: socket.socket().connect_ex(("rebind.example", other.getsockname()[1])))
            def request(url, tunnel=None):
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                if tunnel:
                    connection.set_tunnel(tunnel)
                connection.putrequest("GET", url)
            attempt("request for a loopback address", lambda: request("http://127.0.0.1/a"))
            attempt("request for a port", lambda: request("http://video.example.com:6379/a"))
            attempt("request through a tunnel", lambda: request("/a", "10.0.0.1:443"))
            attempt("request for a name", lambda: request("http://video.example.com/a"))
            attempt("program", lambda: subprocess.run(["/bin/true"]))
            attempt("shell", lambda: subprocess.run("ffmpeg -version", shell=True))
            attempt("ffmpeg on the network", lambda: subprocess.run(["ffmpeg", "-i", "http://video.example.com/a.m3u8", "o.mp4"]))
            seen["marked"] = state["refused"]
            print(json.dumps(seen))
        """)
        result = subprocess.run([sys.executable, "-I", "-B", "-c", probe, SCRIPT], capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(json.loads(result.stdout), {
            "proxy": "connected",
            "other port": "refused",
            "named": "refused",
            "raw": "refused",
            "connect_ex": "refused",
            "request for a loopback address": "unsupported_url",
            "request for a port": "unsupported_url",
            "request through a tunnel": "unsupported_url",
            "request for a name": "connected",
            "program": "FileNotFoundError",
            "shell": "FileNotFoundError",
            "ffmpeg on the network": "unsupported_video",
            "marked": True,
        })


if __name__ == "__main__":
    unittest.main()
