"""Quorvel's site script: resolves or downloads one video, or extracts an audio track.

Reads one JSON request line on standard input ({"operation", "url", "quality"}) and writes one
JSON event per line on standard output. Runs from its work folder with "-I -B -u"; it reaches
sites through yt-dlp and merges with ffmpeg. Only http and https links to named hosts are
followed: IP literals, "localhost" and local-network names are refused, at the start and for
every request and redirect made in this process; every connection it opens must reach a public
address, whatever the name said; ffmpeg and ffprobe only ever read local files.
"""

import errno
import hashlib
import http.client
import ipaddress
import json
import os
import re
import signal
import socket
import subprocess
import sys
import time
import types
import urllib.parse

CODES = {
    "unsupported_url", "multiple_urls", "audio_export_no_track", "audio_export_error",
    "unsupported_video", "unavailable_video", "unavailable_part", "quality_unavailable",
    "invalid_media", "disk_full", "download_failed", "login_required", "drm_protected",
}

# Hosts of the known sites (a host matches itself and its subdomains).
PLATFORM_HOSTS = {
    "youtube": ("youtube.com", "youtu.be", "youtube-nocookie.com"),
    "tiktok": ("tiktok.com",),
    "bilibili": ("bilibili.com", "b23.tv"),
    "weibo": ("weibo.com", "weibo.cn"),
    "acfun": ("acfun.cn",),
    "twitter": ("twitter.com", "x.com"),
    "xiaohongshu": ("xiaohongshu.com", "xhslink.com"),
    "douyin": ("douyin.com", "iesdouyin.com"),
}

ID_PATTERNS = {
    "youtube": r"[A-Za-z0-9_-]{11}",
    "tiktok": r"[0-9]{1,20}",
    "bilibili": r"BV[A-Za-z0-9]{10}_p[1-9][0-9]{0,3}",
    "weibo": r"[1-9][0-9]{0,19}",
    "acfun": r"[1-9][0-9]{0,19}",
    "twitter": r"[1-9][0-9]{0,19}",
    "xiaohongshu": r"[0-9a-f]{24}",
    "douyin": r"[1-9][0-9]{18}",
    "website": r"[a-f0-9]{64}",
}

REFUSED_SUFFIXES = (".local", ".localhost", ".internal", ".test")
# A link ends at white space, quotes, angle brackets and the full-width punctuation of share texts.
LINK = re.compile(r"https?://[^\s<>\"'`\u3001\u3002\uff0c\uff01\uff1f\uff08\uff09\u3010\u3011]+", re.IGNORECASE)
TRAILING = ".,;:!?)]}>\u3002\uff0c\uff01\uff1f\uff09\u3011"
PROGRESS_INTERVAL = 0.25


class Failure(Exception):
    def __init__(self, code, diagnostic=None):
        super().__init__(code)
        self.code = code if code in CODES else "download_failed"
        self.diagnostic = diagnostic


class Events:
    """Event lines on the original standard output; one write per line."""

    def __init__(self, fd):
        self.fd = fd

    def emit(self, event, **fields):
        record = {"event": event}
        record.update({key: value for key, value in fields.items() if value is not None})
        line = json.dumps(record, ensure_ascii=False, separators=(",", ":")) + "\n"
        data = line.encode("utf-8")
        while data:
            written = os.write(self.fd, data)
            data = data[written:]


# MARK: - Links and hosts

def host_refused(host):
    """True for hosts the script never contacts: IP literals, single labels, local names."""
    if not host:
        return True
    host = host.lower().rstrip(".")
    if not host or ":" in host or host.startswith("["):
        return True
    try:
        ipaddress.ip_address(host)
        return True
    except ValueError:
        pass
    try:
        socket.inet_aton(host)  # also the short, octal and hexadecimal forms
        return True
    except (OSError, ValueError):
        pass
    if "." not in host or not any(ch.isalpha() for ch in host):
        return True
    return host == "localhost" or host.endswith(REFUSED_SUFFIXES)


def link_refusal(link, schemes=("http", "https")):
    """Why the script may not fetch the link, or None."""
    try:
        parts = urllib.parse.urlsplit(link)
        port = parts.port
    except ValueError:
        return "unparsable link"
    if parts.scheme.lower() not in schemes:
        return "scheme"
    if parts.username is not None or parts.password is not None:
        return "user information"
    if port not in (None, 80, 443):
        return "port"
    if host_refused(parts.hostname):
        return "host"
    return None


def checked_link(link):
    """The link if the script may fetch it, else Failure("unsupported_url")."""
    refusal = link_refusal(link)
    if refusal:
        raise Failure("unsupported_url", refusal)
    return link


def single_link(text):
    """The one http(s) link in the text, its scheme in lower case."""
    if not isinstance(text, str):
        raise Failure("unsupported_url", "no text")
    links = []
    for match in LINK.finditer(text):
        link = match.group(0).rstrip(TRAILING)
        if link and link not in links:
            links.append(link)
    if not links:
        raise Failure("unsupported_url", "no link")
    if len(links) > 1:
        raise Failure("multiple_urls")
    link = links[0]
    scheme, rest = link.split(":", 1)
    return checked_link(scheme.lower() + ":" + rest)


def platform_of(link):
    host = (urllib.parse.urlsplit(link).hostname or "").lower().rstrip(".")
    for platform, domains in PLATFORM_HOSTS.items():
        for domain in domains:
            if host == domain or host.endswith("." + domain):
                return platform
    return "website"


def address_forms(platform, link):
    """The link, then other forms of the same address for yt-dlp versions that know only those."""
    forms = [link]
    if platform == "twitter":
        parts = urllib.parse.urlsplit(link)
        host = (parts.hostname or "").lower()
        if host == "x.com" or host.endswith(".x.com"):
            forms.append(urllib.parse.urlunsplit(parts._replace(netloc=host[:-len("x.com")] + "twitter.com")))
    return forms


# MARK: - What this process may reach

def address_refused(text):
    """True unless the numeric address is a public unicast one."""
    try:
        address = ipaddress.ip_address(str(text).split("%", 1)[0])
    except ValueError:
        return True
    if address.version == 6 and address.ipv4_mapped is not None:
        address = address.ipv4_mapped
    return (not address.is_global or address.is_private or address.is_loopback or address.is_link_local
            or address.is_multicast or address.is_unspecified or address.is_reserved)


def proxy_endpoints(environ, resolve):
    """(address, port) of the proxies named in the environment. The application never names one;
    the offline tests reach their made-up site through one on loopback."""
    endpoints = set()
    for key, value in environ.items():
        if key.lower() not in ("http_proxy", "https_proxy", "all_proxy") or not value:
            continue
        try:
            parts = urllib.parse.urlsplit(value if "://" in value else "http://" + value)
            port = parts.port or (443 if parts.scheme == "https" else 1080 if parts.scheme.startswith("socks") else 80)
            for entry in resolve(parts.hostname, port, 0, socket.SOCK_STREAM):
                endpoints.add((str(ipaddress.ip_address(entry[4][0].split("%", 1)[0])), port))
        except (ValueError, OSError, TypeError):
            continue
    return endpoints


def injected_hosts(environ):
    """Test-only name resolution, "name=address,..." in QUORVEL_SITEGRAB_HOSTS (the machine that
    runs the tests has no DNS); the application never sets it."""
    hosts = {}
    for entry in (environ.get("QUORVEL_SITEGRAB_HOSTS") or "").split(","):
        name, _, address = entry.partition("=")
        if name.strip() and address.strip():
            hosts[name.strip().lower().rstrip(".")] = address.strip()
    return hosts


class RefusedAddress(ConnectionRefusedError):
    pass


def ffmpeg_arguments(arguments):
    """ffmpeg or ffprobe reading local files only: a network input is refused, and every input
    gets a protocol whitelist, so a playlist or key inside a file cannot reach out either."""
    name = os.path.basename(arguments[0])
    whitelist = ["-protocol_whitelist", "file,pipe"]
    if name == "ffprobe":
        return arguments[:1] + whitelist + arguments[1:]
    result = [arguments[0]]
    rest = arguments[1:]
    for index, argument in enumerate(rest):
        if argument == "-i" and index + 1 < len(rest):
            source = rest[index + 1]
            scheme = re.match(r"([A-Za-z][A-Za-z0-9+.-]*):", source)
            if scheme and scheme.group(1).lower() not in ("file", "pipe"):
                raise Failure("unsupported_video", "a stream only an external program could fetch")
            result += whitelist
        result.append(argument)
    return result


def end_group_on_stop():
    """The application runs the script as the leader of a process group of its own and stops it
    with SIGTERM, which also comes when the application itself has gone. The script then ends
    its whole group at once, so that no program it started (ffmpeg, ffprobe) outlives it. Outside
    a group of its own the default stays: that group is not the script's to end."""
    if os.getpgrp() != os.getpid():
        return False

    def stop(signum, frame):
        os.killpg(0, signal.SIGKILL)

    signal.signal(signal.SIGTERM, stop)
    return True


def install_guards(state, environ):
    """Every request made in this process passes the host rule, every connection must reach a
    public address (checked on the address actually connected to, so a name that changes its
    answer gains nothing), and the only programs started are ffmpeg and ffprobe on local files.
    A refusal marks the run, so its failure reads as "unsupported_url"."""
    original_getaddrinfo = socket.getaddrinfo
    hosts = injected_hosts(environ)

    def getaddrinfo(host, port, *args, **kwargs):
        name = host.decode("idna") if isinstance(host, bytes) else host
        if isinstance(name, str) and name.lower().rstrip(".") in hosts:
            host = hosts[name.lower().rstrip(".")]
        return original_getaddrinfo(host, port, *args, **kwargs)

    if hosts:
        socket.getaddrinfo = getaddrinfo
    proxies = proxy_endpoints(environ, original_getaddrinfo)

    def refuse(what):
        state["refused"] = True
        return RefusedAddress(errno.ECONNREFUSED, "refused: " + what)

    def checked_address(sock, address):
        if sock.family not in (socket.AF_INET, socket.AF_INET6) or not isinstance(address, tuple):
            return address
        host, port = address[0], address[1]
        try:
            ipaddress.ip_address(str(host).split("%", 1)[0])
        except ValueError:
            # A name: resolve it here and connect to the address that was checked.
            found = socket.getaddrinfo(host, port, sock.family, sock.type)
            if not found:
                raise refuse("no address")
            address = found[0][4]
            host = address[0]
        if address_refused(host) and (str(ipaddress.ip_address(str(host).split("%", 1)[0])), port) not in proxies:
            raise refuse("a local address")
        return address

    original_connect = socket.socket.connect
    original_connect_ex = socket.socket.connect_ex

    def connect(self, address):
        return original_connect(self, checked_address(self, address))

    def connect_ex(self, address):
        return original_connect_ex(self, checked_address(self, address))

    socket.socket.connect = connect
    socket.socket.connect_ex = connect_ex

    def check_request(link):
        refusal = link_refusal(link, ("http", "https", "ws", "wss"))
        if refusal:
            state["refused"] = True
            raise Failure("unsupported_url", refusal)

    original_putrequest = http.client.HTTPConnection.putrequest
    original_set_tunnel = http.client.HTTPConnection.set_tunnel

    def putrequest(self, method, url, *args, **kwargs):
        if "://" in url:
            check_request(url)  # through a proxy: the request line names the target
        else:
            scheme = "https" if isinstance(self, http.client.HTTPSConnection) else "http"
            host = getattr(self, "_tunnel_host", None) or self.host
            port = getattr(self, "_tunnel_port", None) or self.port
            check_request("%s://%s:%d/" % (scheme, "[%s]" % host if ":" in host else host, port))
        return original_putrequest(self, method, url, *args, **kwargs)

    def set_tunnel(self, host, port=None, *args, **kwargs):
        original_set_tunnel(self, host, port, *args, **kwargs)
        tunnel_host, tunnel_port = self._tunnel_host, self._tunnel_port
        check_request("https://%s:%d/" % ("[%s]" % tunnel_host if ":" in tunnel_host else tunnel_host, tunnel_port))

    http.client.HTTPConnection.putrequest = putrequest
    http.client.HTTPConnection.set_tunnel = set_tunnel

    original_popen_init = subprocess.Popen.__init__

    def popen_init(self, args, *rest, **kwargs):
        self._child_created = False  # what a failed start leaves for Popen.__del__
        arguments = [os.fsdecode(args)] if isinstance(args, (str, bytes, os.PathLike)) else [os.fsdecode(a) for a in args]
        if kwargs.get("shell") or kwargs.get("executable") or not arguments \
                or os.path.basename(arguments[0]) not in ("ffmpeg", "ffprobe"):
            raise FileNotFoundError(errno.ENOENT, "not started", arguments[0] if arguments else "")
        return original_popen_init(self, ffmpeg_arguments(arguments), *rest, **kwargs)

    subprocess.Popen.__init__ = popen_init
    return check_request


# MARK: - Identifiers and qualities (pure: tested on recorded dictionaries)

def website_id(link):
    return hashlib.sha256(link.encode("utf-8")).hexdigest()


def video_id_for(platform, info, link):
    """The site's identifier of the video in the form the application checks."""
    raw = str(info.get("id") or "")
    if platform == "website":
        return website_id(link)
    if platform == "bilibili":
        match = re.search(r"(BV[A-Za-z0-9]{10})(?:_p([1-9][0-9]{0,3}))?", raw)
        if not match:
            raise Failure("unsupported_video", "bilibili identifier")
        part = match.group(2)
        if part is None:
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)
            part = (query.get("p") or ["1"])[-1]
        return "%s_p%s" % (match.group(1), part)
    if platform == "acfun":
        match = re.match(r"(?:ac)?([1-9][0-9]*)", raw)
        raw = match.group(1) if match else raw
    elif platform in ("twitter", "weibo"):
        match = re.match(r"[1-9][0-9]*", raw)
        raw = match.group(0) if match else raw
    elif platform == "xiaohongshu":
        match = re.search(r"[0-9a-f]{24}", raw) or re.search(r"/(?:explore|item)/([0-9a-f]{24})", link)
        raw = match.group(match.lastindex or 0) if match else raw
    if not re.fullmatch(ID_PATTERNS[platform], raw):
        raise Failure("unsupported_video", "identifier")
    return raw


def heights_of(info):
    formats = info.get("formats") or [info]
    heights = set()
    for entry in formats:
        height = entry.get("height")
        if entry.get("vcodec") != "none" and isinstance(height, int) and height > 0:
            heights.add(height)
    return sorted(heights, reverse=True)


def qualities_for(platform, info):
    """(qualities, default): distinct heights, highest first; the default the highest up to 1080."""
    heights = heights_of(info)
    if not heights:
        if platform == "website":
            return [0], 0
        raise Failure("unsupported_video", "no video heights")
    fitting = [height for height in heights if height <= 1080]
    return heights, (fitting[0] if fitting else heights[-1])


def share_data(platform, link):
    if platform != "xiaohongshu":
        return None, None
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(link).query)
    token = (query.get("xsec_token") or [None])[-1]
    source = (query.get("xsec_source") or [None])[-1]
    if token is not None and not re.fullmatch(r"[A-Za-z0-9_=-]{1,512}", token):
        token = None
    if source is not None and not re.fullmatch(r"[A-Za-z0-9_-]{1,32}", source):
        source = None
    return token, source


def metadata_fields(platform, info, link, parts=None):
    qualities, default = qualities_for(platform, info)
    title = info.get("title")
    token, source = share_data(platform, link)
    duration = info.get("duration")
    return {
        "platform": platform,
        "videoID": video_id_for(platform, info, link),
        "title": title if isinstance(title, str) else "",
        "duration": float(duration) if isinstance(duration, (int, float)) and duration >= 0 else None,
        "qualities": qualities,
        "defaultQuality": default,
        "shareToken": token,
        "shareSource": source,
        "sourceURL": link if platform == "website" else None,
        "parts": parts,
    }


def format_selector(quality):
    if quality > 0:
        return "bv*[height=%d]+ba/b[height=%d]/bv*[height=%d]" % (quality, quality, quality)
    return "bv*+ba/b"


def error_code_for(error, refused=False):
    """One of the thirteen codes for what yt-dlp raised."""
    if refused:
        return "unsupported_url"
    seen = set()
    current = error
    while current is not None and id(current) not in seen:
        seen.add(id(current))
        if isinstance(current, Failure):
            return current.code
        if isinstance(current, OSError) and current.errno == 28:
            return "disk_full"
        code = getattr(current, "code", None)
        if isinstance(code, int) and code in (404, 410):
            return "unavailable_video"
        if isinstance(code, int) and code in (401, 403):
            return "login_required"
        info = getattr(current, "exc_info", None)
        nested = info[1] if isinstance(info, tuple) and len(info) > 1 else None
        current = getattr(current, "cause", None) or nested or current.__cause__ or current.__context__
    text = str(error).lower()
    table = (
        ("no space left on device", "disk_full"),
        ("requested format is not available", "quality_unavailable"),
        ("drm", "drm_protected"),
        ("sign in", "login_required"),
        ("log in", "login_required"),
        ("login", "login_required"),
        ("private video", "login_required"),
        ("members-only", "login_required"),
        ("http error 404", "unavailable_video"),
        ("http error 410", "unavailable_video"),
        ("video unavailable", "unavailable_video"),
        ("is not available", "unavailable_video"),
        ("has been removed", "unavailable_video"),
        ("unsupported url", "unsupported_video"),
        ("no video formats found", "unsupported_video"),
    )
    for needle, code in table:
        if needle in text:
            return code
    return "download_failed"


# MARK: - yt-dlp

def load_yt_dlp(work, check_request):
    """Imports yt-dlp with no user configuration: home and configuration point at the work folder
    and plugins are off (the variable for the current plugin loader, empty plugin packages for the
    older one), so no plugin code is ever imported."""
    os.environ["HOME"] = work
    os.environ["XDG_CONFIG_HOME"] = work
    os.environ["XDG_CACHE_HOME"] = work
    os.environ["YTDLP_NO_PLUGINS"] = "1"
    for name in ("yt_dlp_plugins", "yt_dlp_plugins.extractor", "yt_dlp_plugins.postprocessor", "ytdlp_plugins"):
        module = types.ModuleType(name)
        module.__path__ = []
        sys.modules[name] = module
    import yt_dlp

    original_urlopen = yt_dlp.YoutubeDL.urlopen

    def urlopen(self, req):
        if isinstance(req, str):
            check_request(req)
        else:
            check_request(getattr(req, "url", None) or req.get_full_url())
        return original_urlopen(self, req)

    yt_dlp.YoutubeDL.urlopen = urlopen
    return yt_dlp


def recognised_link(yt_dlp, platform, link):
    """The first form of the link that one of yt-dlp's own site extractors takes, else the link."""
    if platform == "website":
        return link
    import yt_dlp.extractor
    extractors = [ie for ie in yt_dlp.extractor.gen_extractor_classes() if ie.ie_key() != "Generic"]
    for form in address_forms(platform, link):
        if any(ie.suitable(form) for ie in extractors):
            return form
    return link


class QuietLogger:
    def debug(self, message):
        pass

    def info(self, message):
        pass

    def warning(self, message):
        pass

    def error(self, message):
        pass


def options(**extra):
    settings = {
        "quiet": True,
        "no_warnings": True,
        "noprogress": True,
        "logger": QuietLogger(),
        "cachedir": False,
        "noplaylist": True,
        "nocheckcertificate": False,
        "hls_prefer_native": True,
        "outtmpl": {"default": "media.%(ext)s"},
        "paths": {"home": os.getcwd(), "temp": os.getcwd()},
        "merge_output_format": "mp4/mkv",
        "postprocessors": [{"key": "FFmpegVideoRemuxer", "preferedformat": "mp4>mp4/mkv"}],
        "socket_timeout": 30,
        "retries": 3,
        # A fragment still missing after its retries fails the download: yt-dlp would skip it
        # and finish a shortened video as if it were whole.
        "fragment_retries": 3,
        "skip_unavailable_fragments": False,
        "color": "no_color",
    }
    settings.update(extra)
    return settings


def extract(ydl, link, platform):
    info = ydl.extract_info(link, download=False, ie_key="Generic" if platform == "website" else None)
    if not isinstance(info, dict):
        raise Failure("unsupported_video", "nothing extracted")
    if info.get("_type") == "playlist":
        entries = [entry for entry in (info.get("entries") or []) if entry]
        if len(entries) != 1:
            raise Failure("unsupported_video", "a page with %d videos" % len(entries))
        # The page's one video goes by the page's title, not the numbered title of a list entry.
        title = info.get("title")
        info = dict(entries[0])
        if isinstance(title, str) and title:
            info["title"] = title
    if info.get("is_live"):
        raise Failure("unsupported_video", "live stream")
    if info.get("_has_drm") or any(entry.get("has_drm") for entry in info.get("formats") or []):
        raise Failure("drm_protected")
    return info


def bilibili_parts(yt_dlp, link, video_id):
    """The parts of a multi-part page, numbered _p1, _p2, ...; nothing for a single part."""
    base = video_id.split("_p", 1)[0]
    with yt_dlp.YoutubeDL(options(noplaylist=False, extract_flat="in_playlist")) as ydl:
        try:
            listing = ydl.extract_info("https://www.bilibili.com/video/" + base, download=False, process=True)
        except Exception:
            return None
    entries = listing.get("entries") if isinstance(listing, dict) else None
    if not entries or len(entries) < 2:
        return None
    parts = []
    for number, entry in enumerate(entries, start=1):
        title = (entry or {}).get("title") or "P%d" % number
        duration = (entry or {}).get("duration")
        parts.append({
            "videoID": "%s_p%d" % (base, number),
            "title": title[:512],
            "duration": float(duration) if isinstance(duration, (int, float)) and duration >= 0 else None,
        })
    return [{key: value for key, value in part.items() if value is not None} for part in parts]


def resolve(events, yt_dlp, text):
    link = single_link(text)
    platform = platform_of(link)
    with yt_dlp.YoutubeDL(options()) as ydl:
        info = extract(ydl, recognised_link(yt_dlp, platform, link), platform)
    fields = metadata_fields(platform, info, link)
    if platform == "bilibili":
        fields["parts"] = bilibili_parts(yt_dlp, link, fields["videoID"])
    events.emit("metadata", **fields)


class Reporter:
    """Progress, the preview of the two split files and the merge, from yt-dlp's hooks."""

    def __init__(self, events, requested):
        self.events = events
        self.requested = requested  # format ids of the split download, or []
        self.files = {}  # format id -> [name on disk, total bytes, downloaded bytes]
        self.expected = {}
        for entry in requested:
            size = entry.get("filesize") or entry.get("filesize_approx")
            self.expected[entry.get("format_id")] = int(size) if size else 0
        self.previewed = False
        self.merging = False
        self.last = 0.0

    def progress(self, status):
        info = status.get("info_dict") or {}
        format_id = info.get("format_id")
        name = os.path.basename(status.get("tmpfilename") or status.get("filename") or "")
        if status.get("status") == "finished":
            name = os.path.basename(status.get("filename") or name)
        total = status.get("total_bytes") or status.get("total_bytes_estimate") or 0
        downloaded = status.get("downloaded_bytes") or 0
        if status.get("status") == "finished":
            downloaded = total = max(downloaded, total, os.path.getsize(status["filename"]) if status.get("filename") and os.path.exists(status["filename"]) else 0)
        self.files[format_id] = [name, int(total), int(downloaded)]
        self.preview()
        now = time.monotonic()
        if status.get("status") == "downloading" and now - self.last < PROGRESS_INTERVAL:
            return
        self.last = now
        done = sum(entry[2] for entry in self.files.values())
        expected = sum(entry[1] for entry in self.files.values())
        expected += sum(size for key, size in self.expected.items() if key not in self.files)
        self.events.emit("progress", downloaded=done, total=expected if expected > 0 else None)

    def preview(self):
        if self.previewed or len(self.requested) != 2:
            return
        streams = []
        for entry in self.requested:
            known = self.files.get(entry.get("format_id"))
            if not known or known[1] <= 0:
                return
            streams.append({"file": known[0], "length": known[1]})
        self.previewed = True
        self.events.emit("preview", streams=streams)

    def postprocessor(self, status):
        if status.get("postprocessor") == "Merger" and status.get("status") == "started" and not self.merging:
            self.merging = True
            self.events.emit("merging")


def remove_partial_files(work):
    for name in os.listdir(work):
        if name.startswith("media.") and name != "events.jsonl":
            try:
                os.unlink(os.path.join(work, name))
            except OSError:
                pass


def download(events, yt_dlp, link, quality):
    if not isinstance(quality, int) or isinstance(quality, bool) or quality < 0:
        raise Failure("quality_unavailable", "quality")
    link = checked_link(link) if isinstance(link, str) else single_link(link)
    platform = platform_of(link)
    events.emit("resolving")
    with yt_dlp.YoutubeDL(options()) as ydl:
        info = extract(ydl, recognised_link(yt_dlp, platform, link), platform)
    video_id = video_id_for(platform, info, link)
    if quality > 0 and quality not in heights_of(info):
        raise Failure("quality_unavailable")
    if quality == 0 and platform != "website":
        raise Failure("quality_unavailable")
    with yt_dlp.YoutubeDL(options(format=format_selector(quality))) as ydl:
        selected = ydl.process_ie_result(dict(info), download=False)
        requested = selected.get("requested_formats") or []
        reporter = Reporter(events, list(requested))
        ydl.add_progress_hook(reporter.progress)
        ydl.add_postprocessor_hook(reporter.postprocessor)
        result = ydl.process_ie_result(dict(info), download=True)
    downloads = result.get("requested_downloads") or []
    path = (downloads[0].get("filepath") if downloads else None) or result.get("filepath")
    name = os.path.basename(path or "")
    if name not in ("media.mp4", "media.mkv"):
        raise Failure("invalid_media", "produced %r" % name)
    full = os.path.join(os.getcwd(), name)
    if not os.path.isfile(full) or os.path.islink(full) or os.path.getsize(full) <= 0:
        raise Failure("invalid_media", "no merged file")
    events.emit("completed", platform=platform, videoID=video_id, file=name)


def export_audio(events, source):
    if not isinstance(source, str) or not source.startswith("/") or not os.path.isfile(source):
        raise Failure("audio_export_error", "source")
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=index", "-of", "csv=p=0", source],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
    if probe.returncode != 0:
        raise Failure("audio_export_error", "probe")
    if not probe.stdout.strip():
        raise Failure("audio_export_no_track")
    target = os.path.join(os.getcwd(), "media.m4a")
    encode = subprocess.run(
        ["ffmpeg", "-nostdin", "-y", "-v", "error", "-i", source, "-map", "0:a:0", "-vn", "-c:a", "aac", target],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if encode.returncode != 0 or not os.path.isfile(target) or os.path.getsize(target) <= 0:
        raise Failure("audio_export_error", "encode")
    events.emit("completed", file="media.m4a")


def main():
    end_group_on_stop()  # before anything is started
    # Event lines keep the original standard output; anything else that writes there (yt-dlp,
    # a child program) goes to the null device.
    events = Events(os.dup(1))
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.close(null)
    sys.stdout = open(os.devnull, "w")
    work = os.getcwd()
    state = {"refused": False}
    try:
        check_request = install_guards(state, os.environ)
        try:
            request = json.loads(sys.stdin.readline())
        except ValueError:
            raise Failure("download_failed", "request")
        if not isinstance(request, dict):
            raise Failure("download_failed", "request")
        operation = request.get("operation")
        if operation == "export_audio":
            export_audio(events, request.get("url"))
            return 0
        if operation not in ("resolve", "download"):
            raise Failure("download_failed", "operation")
        if operation == "resolve":
            single_link(request.get("url"))  # refused links never reach yt-dlp
        yt_dlp = load_yt_dlp(work, check_request)
        if operation == "resolve":
            resolve(events, yt_dlp, request.get("url"))
        else:
            download(events, yt_dlp, request.get("url"), request.get("quality"))
        return 0
    except Exception as error:  # every failure ends in one of the thirteen codes
        code = error_code_for(error, state.get("refused", False))
        if code == "disk_full":
            remove_partial_files(work)
        diagnostic = getattr(error, "diagnostic", None) or str(error)[:500]
        try:
            events.emit("error", code=code, diagnostic=diagnostic)
        except OSError:
            pass
        return 1


if __name__ == "__main__":
    sys.exit(main())
