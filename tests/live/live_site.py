#!/usr/bin/env python3
"""The site the live browsers load while Tessarine reads their caches.

Every picture URL answers with new bytes at each request (a version counter
seeds them), so a cache keeps replacing the same entries; the SHA-256 of
every body sent is appended to the served file, with its path and version,
before the body leaves, so the checker knows every version a cache may hold.

Pictures are valid PNG, GIF and JPEG files of 2 KB to about 200 KB. By their
number they come plain with Content-Length, gzip-encoded, chunked, or
trickled out slowly, so that the page's aborted loads leave half-written
entries behind. Half the revalidations of a stale picture are answered 304
Not Modified, which has a browser rewrite the stored head in place (such
answers are recorded as "not-modified" lines). The driver page keeps fetching and showing pictures and
documents and moves on to the next page every so often.

/still.html shows a few still pictures, fresh for a year, then moves on to
the driver page: a browser holding them in its cache asks for none of them
again, so a request for one tells that the browser's copy was gone. A
conditional request for one is recorded as a "conditional" line.

    live_site.py PORT_FILE SERVED_FILE

binds 127.0.0.1 on a free port, writes the port to PORT_FILE and serves
until killed.
"""
import gzip
import hashlib
import os
import random
import struct
import sys
import threading
import time
import zlib
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PICTURES = 420
DOCUMENTS = 120
KINDS = ("png", "gif", "jpg")
TYPES = {"png": "image/png", "gif": "image/gif", "jpg": "image/jpeg"}
# How a picture is sent, by its number.
DELIVERY = ("length", "gzip", "chunked", "length", "slow")
# Short, so that many loads find their picture stale and revalidate it.
PICTURE_MAX_AGE = 10
STILL_PICTURES = 12
STILL_MAX_AGE = 365 * 86400


def picture_size(n, version):
    """2 KB to 200 KB, most of them small, and one in 29 of 300 to 450 KB
    (two of Firefox's 256 KB chunks, still under an eighth of either cache).
    Odd pictures keep their size at every version, so that two versions
    differ in their bytes only; even ones grow or shrink by up to a fifth,
    so that a body read with another version's length shows."""
    r = random.Random("size%d" % n).random()
    size = 300 * 1024 + int(r * 150 * 1024) if n % 29 == 0 else int(2048 * (100 ** (r * r)))
    if n % 2 == 0:
        size = int(size * random.Random("size%d#%d" % (n, version)).uniform(0.8, 1.2))
    return size


def png(data_size, rnd, text):
    width = 64
    row = 1 + width * 3
    height = max(1, data_size // row)
    raw = b"".join(b"\0" + rnd.randbytes(width * 3) for _ in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    # Stored blocks: noise does not compress, and level 0 costs nothing.
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"tEXt", b"Comment\0" + text)
            + chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))


def gif(data_size, rnd, text):
    # A 2x2 picture after a comment extension that carries the bulk.
    pad = text + rnd.randbytes(max(0, data_size - len(text)))
    blocks = b"".join(bytes([len(pad[i:i + 255])]) + pad[i:i + 255] for i in range(0, len(pad), 255))
    palette = bytes((255, 255, 255, 0, 0, 0))
    # Four pixels in 3-bit codes, a clear code before every two keeping
    # the codes that wide: clear, 0, 1, clear, 1, 0, end.
    bits, nbits, lzw = 0, 0, bytearray()
    for c in (4, 0, 1, 4, 1, 0, 5):
        bits |= c << nbits
        nbits += 3
        while nbits >= 8:
            lzw.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        lzw.append(bits & 0xFF)
    return (b"GIF89a" + struct.pack("<HHBBB", 2, 2, 0x80, 0, 0) + palette
            + b"\x21\xfe" + blocks + b"\x00"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, 2, 2, 0) + b"\x02"
            + bytes([len(lzw)]) + bytes(lzw) + b"\x00\x3b")


def jpeg(data_size, rnd, text):
    # An 8x8 grey baseline picture whose one block is flat, after comment
    # segments that carry the bulk.
    def segment(marker, body):
        return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body

    pad = text + rnd.randbytes(max(0, data_size - len(text)))
    comments = b"".join(segment(0xFE, pad[i:i + 65000]) for i in range(0, len(pad), 65000))
    return (b"\xff\xd8"
            + segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
            + comments
            + segment(0xDB, b"\x00" + bytes([1] * 64))
            + segment(0xC0, b"\x08\x00\x08\x00\x08\x01\x01\x11\x00")
            # One code of one bit in each table: DC difference 0, end of block.
            + segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
            + segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
            + segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
            + b"\x3f" + b"\xff\xd9")


MAKERS = {"png": png, "gif": gif, "jpg": jpeg}


def picture(n, kind, version):
    rnd = random.Random("%d.%s#%d" % (n, kind, version))
    text = b"picture %d version %d" % (n, version)
    return MAKERS[kind](picture_size(n, version), rnd, text)


def still_picture(n, kind, version):
    rnd = random.Random("still%d.%s#%d" % (n, kind, version))
    text = b"still picture %d version %d" % (n, version)
    return MAKERS[kind](picture_size(n + 1, version), rnd, text)


def document(n, version):
    rnd = random.Random("doc%d#%d" % (n, version))
    words = " ".join("w%x" % rnd.getrandbits(24) for _ in range(200 + 40 * (n % 50)))
    return ("<!DOCTYPE html><title>Document %d</title><p>version %d</p><p>%s</p>\n"
            % (n, version, words)).encode()


DRIVER = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Live %(page)d</title>
<link rel="icon" href="data:,"></head>
<body><h1>Page %(page)d, version %(version)d</h1><div id="shown"></div>
%(images)s
<script>
const PICTURES = %(pictures)d, DOCUMENTS = %(documents)d, KINDS = ["png", "gif", "jpg"];
const shown = document.getElementById("shown");
function pictureUrl() {
  const n = Math.floor(Math.random() * PICTURES);
  return "/img/" + n + "." + KINDS[n %% 3];
}
function drain(p) { p.then(r => r.arrayBuffer()).catch(() => {}); }
function tick() {
  const r = Math.random();
  if (r < 0.35) {
    // A new version replaces the stored one.
    drain(fetch(pictureUrl(), {cache: "reload"}));
  } else if (r < 0.60) {
    // Stored and fresh, stale and revalidated, or loaded anew.
    drain(fetch(pictureUrl()));
  } else if (r < 0.70) {
    // Given up half-way: the cache is left a partial entry.
    const stop = new AbortController();
    drain(fetch(pictureUrl(), {cache: "reload", signal: stop.signal}));
    setTimeout(() => stop.abort(), 5 + Math.random() * 150);
  } else if (r < 0.90) {
    const img = new Image();
    img.src = pictureUrl();
    shown.appendChild(img);
    while (shown.childNodes.length > 24) shown.removeChild(shown.firstChild);
  } else {
    drain(fetch("/doc/" + Math.floor(Math.random() * DOCUMENTS) + ".html", {cache: "reload"}));
  }
}
setInterval(tick, %(interval)d);
setTimeout(() => { location.href = "/page/%(next)d.html"; }, %(stay)d);
</script></body></html>
"""

STILL_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Still</title>
<link rel="icon" href="data:,"></head>
<body><h1>Still pictures</h1>
%(images)s
<script>
// Asked for at every visit, not taken from a cache: its request tells the
// still page and its pictures were done with.
window.addEventListener("load", () => setTimeout(() => { location.href = "/page/0.html?" + Date.now(); }, 1000));
</script></body></html>
"""


class Site:
    def __init__(self, served_path):
        self.lock = threading.Lock()
        self.versions = {}
        self.served = open(served_path, "a", buffering=1)

    def next_version(self, path):
        with self.lock:
            v = self.versions.get(path, 0) + 1
            self.versions[path] = v
            return v

    def record_not_modified(self, path):
        self.record_request(path, "not-modified")

    def record_request(self, path, what):
        with self.lock:
            self.served.write("%s\t%s\n" % (path, what))
            self.served.flush()

    def record(self, path, version, body):
        line = "%s\t%d\t%s\t%d\n" % (path, version, hashlib.sha256(body).hexdigest(), len(body))
        with self.lock:
            self.served.write(line)
            self.served.flush()


def handler(site):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "live"
        sys_version = ""

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            parts = path.strip("/").split("/")
            try:
                if len(parts) == 2 and parts[0] == "img":
                    number, _, kind = parts[1].partition(".")
                    n = int(number)
                    if kind != KINDS[n % 3] or not 0 <= n < PICTURES:
                        raise ValueError
                    self.send_picture(path, n, kind)
                elif len(parts) == 2 and parts[0] == "still":
                    number, _, kind = parts[1].partition(".")
                    n = int(number)
                    if kind != KINDS[n % 3] or not 0 <= n < STILL_PICTURES:
                        raise ValueError
                    self.send_still_picture(path, n, kind)
                elif path == "/still.html":
                    v = site.next_version(path)
                    images = "\n".join('<img src="/still/%d.%s" alt="">' % (n, KINDS[n % 3])
                                       for n in range(STILL_PICTURES))
                    # Never taken from a cache: its request marks each visit.
                    self.send_body(path, v, (STILL_PAGE % {"images": images}).encode(),
                                   "text/html; charset=utf-8", 0, "length")
                elif len(parts) == 2 and parts[0] == "doc" and parts[1].endswith(".html"):
                    n = int(parts[1][:-5])
                    if not 0 <= n < DOCUMENTS:
                        raise ValueError
                    v = site.next_version(path)
                    self.send_body(path, v, document(n, v), "text/html; charset=utf-8", 60, "length")
                elif path == "/" or (len(parts) == 2 and parts[0] == "page" and parts[1].endswith(".html")):
                    page = 0 if path == "/" else int(parts[1][:-5])
                    self.send_page(path, page)
                else:
                    raise ValueError
            except ValueError:
                self.send_missing()
            except (BrokenPipeError, ConnectionResetError):
                self.close_connection = True

        def send_page(self, path, page):
            v = site.next_version(path)
            rnd = random.Random("page%d" % page)
            images = "\n".join('<img src="/img/%d.%s" alt="">' % (n, KINDS[n % 3])
                               for n in rnd.sample(range(PICTURES), 6))
            body = (DRIVER % {"page": page, "version": v, "images": images, "pictures": PICTURES,
                              "documents": DOCUMENTS, "interval": 100, "next": (page + 1) % 500,
                              "stay": 15000}).encode()
            self.send_body(path, v, body, "text/html; charset=utf-8", 60, "length")

        def send_picture(self, path, n, kind):
            if self.headers.get("If-Modified-Since") and random.random() < 0.5:
                # The stored version stays; only its head changes.
                site.record_not_modified(path)
                self.send_response(304)
                self.send_header("Cache-Control", "max-age=%d" % PICTURE_MAX_AGE)
                self.send_header("Last-Modified", formatdate(time.time() - 7200, usegmt=True))
                self.end_headers()
                return
            v = site.next_version(path)
            self.send_body(path, v, picture(n, kind, v), TYPES[kind], PICTURE_MAX_AGE,
                           DELIVERY[n % len(DELIVERY)])

        def send_still_picture(self, path, n, kind):
            if self.headers.get("If-Modified-Since") or self.headers.get("If-None-Match"):
                site.record_request(path, "conditional")
            v = site.next_version(path)
            self.send_body(path, v, still_picture(n, kind, v), TYPES[kind], STILL_MAX_AGE,
                           DELIVERY[n % len(DELIVERY)])

        def send_body(self, path, version, body, content_type, max_age, delivery):
            # Recorded before it leaves: whatever a cache holds was sent.
            site.record(path, version, body)
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Cache-Control", "max-age=%d" % max_age)
            self.send_header("Last-Modified", formatdate(time.time() - 3600 * (version % 97), usegmt=True))
            if delivery == "gzip" and "gzip" in self.headers.get("Accept-Encoding", ""):
                body = gzip.compress(body, 1)
                self.send_header("Content-Encoding", "gzip")
                delivery = "length"
            if delivery == "chunked":
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                step = 7001
                for i in range(0, len(body), step):
                    piece = body[i:i + step]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if delivery == "slow":
                for i in range(0, len(body), 16384):
                    self.wfile.write(body[i:i + 16384])
                    self.wfile.flush()
                    time.sleep(0.02)
            else:
                self.wfile.write(body)

        def send_missing(self):
            body = b"not here\n"
            self.send_response(404)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A browser dropping a connection it gave up on is no news.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    port_file, served_path = sys.argv[1], sys.argv[2]
    site = Site(served_path)
    server = Server(("127.0.0.1", 0), handler(site))
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
