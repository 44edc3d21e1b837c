#!/usr/bin/env python3
"""Page loads in headless Chromium, timed over its DevTools protocol.

Two parts, both Python 3 standard library only:

- `python3 pageload.py origin --port P --hosts 5 --delay-ms 20` serves, on
  127.0.0.1 to 127.0.0.<hosts>, all on port P, a page
  /page/<tag>/index.html that shows 150 images spread over those hosts
  (/img/<tag>/<n>.png), each answer sent after the delay, every answer
  HTTP/1.1 with a Content-Length and an hour of freshness (and the request's
  Via field echoed in X-Request-Via);
- `Browser` (used by bench.py) starts Chromium with an empty profile and a
  DevTools port, speaks the protocol through a minimal WebSocket client of
  its own and times a navigation to the load event.

Only 127.0.0.0/8 addresses are contacted; every wait is bounded.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time
import zlib

IMAGES = 150


def tiny_png(seed):
    """A valid 8x8 PNG whose pixels depend on seed (so no two images are alike)."""
    rows = b"".join(b"\x00" + bytes(((seed * 7 + x * 31 + y * 17) & 0xFF) for x in range(8 * 3)) for y in range(8))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def page_html(tag, port, hosts, scheme="http"):
    imgs = "\n".join('<img src="%s://127.0.0.%d:%d/img/%s/%d.png" width="8" height="8">' % (
        scheme, 1 + n % hosts, port, tag, n) for n in range(IMAGES))
    return ("<!DOCTYPE html>\n<html><head><title>%s</title></head><body>\n%s\n</body></html>\n" % (tag, imgs)).encode()


# ---- the origin -------------------------------------------------------------

class OriginHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "bench-origin"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        time.sleep(self.server.delay)  # the origin's think time, on purpose
        path = self.path
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        parts = path.split("/")
        body, ctype = None, None
        # /page/<tag>/index.html and /img/<tag>/<n>.png
        if len(parts) == 4 and parts[1] == "page" and parts[3] == "index.html":
            body, ctype = (page_html(parts[2], self.server.port, self.server.hosts, self.server.scheme),
                           "text/html; charset=utf-8")
        elif len(parts) == 4 and parts[1] == "img" and parts[3].endswith(".png") and parts[3][:-4].isdigit():
            body, ctype = tiny_png(int(parts[3][:-4])), "image/png"
        if body is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        # The Via field the request arrived with, so that the benchmark can
        # tell which proxies a request passed.
        self.send_header("X-Request-Via", self.headers.get("Via", ""))
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "max-age=3600")
        self.send_header("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")
        self.end_headers()
        self.wfile.write(body)


class OriginServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256
    scheme = "http"
    tls = None  # an ssl.SSLContext: every connection speaks TLS

    def get_request(self):
        sock, address = super().get_request()
        if self.tls is not None:
            # The handshake happens on the connection's own thread, at its
            # first read, not in the accepting loop.
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address


def run_origin(args):
    servers = []
    for h in range(1, args.hosts + 1):
        s = OriginServer(("127.0.0.%d" % h, args.port), OriginHandler)
        s.delay, s.port, s.hosts = args.delay_ms / 1000.0, args.port, args.hosts
        if args.tls_cert:
            import ssl
            s.tls, s.scheme = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER), "https"
            s.tls.load_cert_chain(args.tls_cert.replace("{n}", str(h)), args.tls_key.replace("{n}", str(h)))
            s.tls.set_alpn_protocols(["http/1.1"])
        servers.append(s)
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
    for t in threads:
        t.start()
    try:
        threads[0].join()
    except KeyboardInterrupt:
        pass


# ---- a minimal WebSocket client (RFC 6455) -------------------------------------

class WebSocket:
    def __init__(self, host, port, path, timeout):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            data = self.sock.recv(4096)
            if not data or len(head) > 65536:
                raise OSError("WebSocket handshake: no answer")
            head += data
        head, self.buf = head.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        if " 101 " not in lines[0] + " ":
            raise OSError("WebSocket handshake refused: " + lines[0])
        accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        fields = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip() for l in lines[1:] if ":" in l}
        if fields.get("sec-websocket-accept") != accept:
            raise OSError("WebSocket handshake: wrong Sec-WebSocket-Accept")

    def send_frame(self, opcode, payload):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(head + mask + masked)

    def send_text(self, text):
        self.send_frame(0x1, text.encode())

    def _take(self, n):
        while len(self.buf) < n:
            data = self.sock.recv(max(65536, n - len(self.buf)))
            if not data:
                raise OSError("WebSocket closed")
            self.buf += data
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv_message(self):
        """The next text or binary message (fragments joined); answers pings."""
        parts = []
        for _ in range(100000):
            b0, b1 = self._take(2)
            opcode, n = b0 & 0x0F, b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            mask = self._take(4) if b1 & 0x80 else None
            payload = self._take(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 0x8:
                raise OSError("WebSocket closed by the browser")
            if opcode == 0x9:
                self.send_frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            parts.append(payload)
            if b0 & 0x80:
                return b"".join(parts).decode("utf-8", "replace")
        raise OSError("WebSocket: too many frames")

    def close(self):
        try:
            self.send_frame(0x8, b"")
        except OSError:
            pass
        self.sock.close()


def http_get_json_list(port):
    """The DevTools target list: one GET, its body read by Content-Length."""
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(b"GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        data = b""
        while b"\r\n\r\n" not in data and len(data) < 65536:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = None
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        while length is not None and len(body) < min(length, 1 << 20):
            chunk = s.recv(65536)
            if not chunk:
                break
            body += chunk
        return body


# ---- the browser ----------------------------------------------------------------

class Browser:
    """One headless Chromium with an empty profile, driven over DevTools."""

    def __init__(self, procs, chromium, log_path, parent, proxy_port=None, timeout=30.0, env=None):
        self.profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=parent)
        argv = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--disable-default-apps", "--no-default-browser-check",
                "--user-data-dir=" + self.profile, "--remote-debugging-address=127.0.0.1",
                "--remote-debugging-port=0"]
        if os.geteuid() == 0:
            argv.append("--no-sandbox")
        if proxy_port:
            # Loopback requests go to the proxy only when loopback is taken off
            # the implicit bypass list.
            argv += ["--proxy-server=http://127.0.0.1:%d" % proxy_port, "--proxy-bypass-list=<-loopback>"]
        else:
            argv.append("--no-proxy-server")
        argv.append("about:blank")
        self.procs = procs
        self.proc = procs.start("chromium", argv, log_path, env=env)
        self.ws = None
        self.next_id = 0
        try:
            self._attach(timeout)
        except Exception:
            self.close()
            raise

    def _attach(self, timeout):
        deadline = time.monotonic() + timeout
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        port = None
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise OSError("chromium exited with %s" % self.proc.returncode)
            try:
                with open(port_file) as f:
                    port = int(f.readline().strip())
                break
            except (OSError, ValueError):
                time.sleep(0.05)
        if port is None:
            raise OSError("chromium did not open its DevTools port")
        page = None
        while page is None and time.monotonic() < deadline:
            body = http_get_json_list(port)
            try:
                page = next((t for t in json.loads(body) if t.get("type") == "page"), None)
            except ValueError:
                page = None
            if page is None:
                time.sleep(0.05)
        if page is None:
            raise OSError("chromium shows no page target")
        path = "/" + page["webSocketDebuggerUrl"].split("/", 3)[3]
        self.ws = WebSocket("127.0.0.1", port, path, timeout=10)
        for method, params in (("Page.enable", {}), ("Network.enable", {}), ("Runtime.enable", {})):
            self.call(method, params, deadline)

    def call(self, method, params, deadline, events=None):
        """Sends a command and waits for its answer; events named in `events` are noted."""
        self.next_id += 1
        my_id = self.next_id
        self.ws.send_text(json.dumps({"id": my_id, "method": method, "params": params}))
        while time.monotonic() < deadline:
            msg = json.loads(self.ws.recv_message())
            if msg.get("id") == my_id:
                if "error" in msg:
                    raise OSError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})
            if events is not None and msg.get("method") in events:
                events[msg["method"]] = msg.get("params", {})
        raise OSError("%s: no answer in time" % method)

    def load(self, url, timeout=60.0):
        """Seconds from the navigation to the load event, and the images that arrived.

        The browser's cache is emptied first and the page left for
        about:blank, so every load asks the network (or the proxy) for every
        resource as a new visit does: no reload, and none of the no-cache
        fields a disabled cache would add to each request."""
        deadline = time.monotonic() + timeout
        self.ws.sock.settimeout(timeout)
        self._navigate("about:blank", deadline)
        self.call("Network.clearBrowserCache", {}, deadline)
        started = time.monotonic()
        self._navigate(url, deadline)
        seconds = time.monotonic() - started
        # The browser's own figure: navigation start to the load event.
        timing = self.call("Runtime.evaluate", {
            "expression": "JSON.stringify([performance.getEntriesByType('navigation')[0].loadEventStart,"
                          " Array.from(document.images).filter(i => i.complete && i.naturalWidth > 0).length])",
            "returnByValue": True}, deadline)
        try:
            load_ms, images = json.loads(timing["result"]["value"])
            if load_ms > 0:
                seconds = load_ms / 1000.0
        except (KeyError, ValueError, TypeError):
            images = 0
        return seconds, images

    def _navigate(self, url, deadline):
        """Navigates and waits for the load event."""
        events = {"Page.loadEventFired": None}
        result = self.call("Page.navigate", {"url": url}, deadline, events)
        if result.get("errorText"):
            raise OSError("navigation failed: " + result["errorText"])
        while events["Page.loadEventFired"] is None and time.monotonic() < deadline:
            msg = json.loads(self.ws.recv_message())
            if msg.get("method") == "Page.loadEventFired":
                events["Page.loadEventFired"] = msg.get("params", {})
        if events["Page.loadEventFired"] is None:
            raise OSError("no load event for %s in time" % url)

    def close(self):
        if self.ws is not None:
            self.ws.close()
            self.ws = None
        self.procs.stop(self.proc, grace=3.0)
        shutil.rmtree(self.profile, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = ap.add_subparsers(dest="command", required=True)
    o = sub.add_parser("origin", help="serve the page and its images")
    o.add_argument("--port", type=int, required=True)
    o.add_argument("--hosts", type=int, default=5)
    o.add_argument("--delay-ms", type=float, default=20.0)
    o.add_argument("--tls-cert", help="serve HTTPS with this certificate (PEM; {n} in the name "
                                      "becomes the address's last number, one certificate each)")
    o.add_argument("--tls-key", help="the certificate's key (PEM; {n} as for --tls-cert)")
    args = ap.parse_args()
    if args.command == "origin":
        run_origin(args)


if __name__ == "__main__":
    sys.exit(main())
