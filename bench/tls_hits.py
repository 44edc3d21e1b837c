#!/usr/bin/env python3
"""Interception figures on loopback: a kept intercepted connection's hit
latency, and a 100 MiB copy through interception, stored then hit.

Everything is made for the run in a temporary folder: an HTTPS origin
(Python's http.server) with a certificate from an authority made with the
openssl command, and korvane-server with [Https] Intercept=1 trusting that
authority (ExtraRootsFile). The client is Python too, so its own overhead is
part of each figure.

    python3 bench/tls_hits.py [build/korvane-server]
"""
import http.server, os, socket, ssl, statistics, subprocess, sys, tempfile, threading, time

SERVER = sys.argv[1] if len(sys.argv) > 1 else "build/korvane-server"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_origin_certificates(d):
    run = lambda *a: subprocess.run(a, check=True, capture_output=True, cwd=d)
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=bench ca",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(d, "ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "leaf.pem", "-days", "1", "-extfile", "ext")


def start_origin(d, root):
    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        def __init__(self, *a, **k):
            super().__init__(*a, directory=root, **k)
        def end_headers(self):
            self.send_header("Cache-Control", "max-age=3600")
            super().end_headers()
        def log_message(self, *a):
            pass
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(d, "leaf.pem"), os.path.join(d, "leaf.key"))
    httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd.server_address[1]


class Browser:
    def __init__(self, proxy, origin, cafile):
        raw = socket.create_connection(("127.0.0.1", proxy))
        raw.sendall(f"CONNECT 127.0.0.1:{origin} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += raw.recv(1)
        assert answer.startswith(b"HTTP/1.1 200"), answer
        context = ssl.create_default_context(cafile=cafile)
        self.s = context.wrap_socket(raw, server_hostname="127.0.0.1")
        self.origin = origin
        self.pending = b""

    def get(self, path):
        self.s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.origin}\r\n\r\n".encode())
        while b"\r\n\r\n" not in self.pending:
            self.pending += self.s.recv(65536)
        head, _, rest = self.pending.partition(b"\r\n\r\n")
        length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
        got = len(rest)
        while got < length:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise RuntimeError("cut short")
            got += len(chunk)
        self.pending = b""
        return length


def main():
    with tempfile.TemporaryDirectory() as d:
        make_origin_certificates(d)
        root = os.path.join(d, "www")
        os.makedirs(root)
        with open(os.path.join(root, "small.html"), "wb") as f:
            f.write(b"x" * 1024)
        with open(os.path.join(root, "bulk.bin"), "wb") as f:
            f.write(os.urandom(1 << 20) * 100)
        origin = start_origin(d, root)
        port = free_port()
        os.makedirs(os.path.join(d, "cache"))
        with open(os.path.join(d, "korvane.ini"), "w") as f:
            f.write(f"[ProxyServer]\nListenPort={port}\nParallelProcess=8\nKeepAlive=1\n"
                    f"TunnelPorts={origin};\n[Cache]\nCacheDir={d}/cache\n"
                    f"[Https]\nIntercept=1\nExtraRootsFile={d}/ca.pem\n")
        proxy = subprocess.Popen([SERVER, "--profile", f"{d}/korvane.ini", "--bind", "127.0.0.1",
                                  "--quiet"], stderr=subprocess.PIPE)
        try:
            while b"listening" not in proxy.stderr.readline():
                pass
            browser = Browser(port, origin, f"{d}/korvane-ca.pem")
            browser.get("/small.html")
            time.sleep(0.2)  # the copy is published after the answer
            times = []
            for _ in range(2000):
                t = time.perf_counter()
                browser.get("/small.html")
                times.append(time.perf_counter() - t)
            print(f"kept intercepted connection, 1 KiB hit: median {statistics.median(times)*1e3:.3f} ms, "
                  f"p90 {sorted(times)[int(len(times)*0.9)]*1e3:.3f} ms over {len(times)}")
            for label in ("stored (first)", "hit (second)"):
                b = Browser(port, origin, f"{d}/korvane-ca.pem")
                t = time.perf_counter()
                n = b.get("/bulk.bin")
                elapsed = time.perf_counter() - t
                print(f"100 MiB through interception, {label}: {n / elapsed / 1e6:.0f} MB/s")
                time.sleep(0.5)
            # The same hit read by curl (its TLS reading is faster than Python's).
            curl = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{speed_download}",
                                   "--cacert", f"{d}/korvane-ca.pem", "-x", f"http://127.0.0.1:{port}",
                                   f"https://127.0.0.1:{origin}/bulk.bin"],
                                  capture_output=True, text=True)
            if curl.returncode == 0:
                print(f"100 MiB hit read by curl: {float(curl.stdout) / 1e6:.0f} MB/s")
        finally:
            proxy.terminate()
            proxy.wait()


if __name__ == "__main__":
    main()
