#!/usr/bin/env python3
"""Loopback benchmark: korvane-server against a direct connection and three peers.

Starts its own origin (nginx), tinyproxy, squid, trafficserver and
korvane-server, each with a configuration of its own in one temporary folder
and listening on 127.0.0.1 only, measures them in interleaved rounds (fresh
connections, keep-alive connections, a chain of two proxies, tunnels and page
loads in headless Chromium) and prints one table with medians, spread and
ratios. Every process it starts is
stopped on exit, every loop is bounded in count and time, and no address
outside 127.0.0.0/8 is ever contacted.

Run through `make bench`; see bench/README.md for what each figure means.
"""

import argparse
import json
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

import pageload
import search_pages

HERE = os.path.dirname(os.path.abspath(__file__))
CONF = os.path.join(HERE, "conf")
LOOPBACK = "127.0.0.1"

SMALL = "1k.bin"
MEDIUM = "100k.bin"
BIG = "100m.bin"
FILE_SIZES = {SMALL: 1024, MEDIUM: 100 * 1024, BIG: 100 * 1024 * 1024}

PEERS = ["tinyproxy", "squid", "trafficserver"]
IDLE_CONNECTIONS = 1000


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def fill_template(name, dest, **values):
    with open(os.path.join(CONF, name), encoding="utf-8") as f:
        text = f.read()
    for key, value in values.items():
        text = text.replace("@" + key + "@", str(value))
    with open(dest, "w", encoding="utf-8") as f:
        f.write(text)


def wait_for_port(port, proc, seconds=30.0):
    """Waits until something accepts on 127.0.0.1:port; False on timeout or exit."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection((LOOPBACK, port), timeout=1.0):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Processes:
    """Every process the benchmark starts, so that all of them are stopped."""

    def __init__(self):
        self.procs = []

    def start(self, name, argv, log_path, stdout=None, env=None, cwd=None):
        err = open(log_path, "ab")
        out = stdout if stdout is not None else err
        p = subprocess.Popen(argv, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                             start_new_session=True, env=env, cwd=cwd)
        self.procs.append((name, p))
        return p

    def stop(self, p, grace=5.0):
        if p.poll() is not None:
            return
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            try:
                os.killpg(p.pid, sig)  # the group this process leads, started by us
            except ProcessLookupError:
                return
            try:
                p.wait(timeout=wait)
                return
            except subprocess.TimeoutExpired:
                continue

    def stop_all(self):
        for _, p in reversed(self.procs):
            self.stop(p)
        self.procs.clear()


def tree_pids(pid):
    """pid and its descendants, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except (OSError, IndexError, ValueError):
            continue
    out, todo = [], [pid]
    while todo and len(out) < 10000:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def reset_peak_rss(pid):
    for p in tree_pids(pid):
        try:
            with open("/proc/%d/clear_refs" % p, "w") as f:
                f.write("5")
        except OSError:
            pass


def status_kib(pid, field):
    """A /proc/<pid>/status figure in KiB ("VmHWM", "VmRSS"), summed over pid's process tree."""
    total = 0
    for p in tree_pids(pid):
        try:
            with open("/proc/%d/status" % p) as f:
                for line in f:
                    if line.startswith(field + ":"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def peak_rss_kib(pid):
    return status_kib(pid, "VmHWM")


def rss_kib(pid):
    return status_kib(pid, "VmRSS")


def read_loadavg():
    try:
        with open("/proc/loadavg") as f:
            return f.read().split()[0]
    except OSError:
        return "?"


def parse_kv(line):
    out = {}
    for item in line.split():
        if "=" in item:
            k, v = item.split("=", 1)
            try:
                out[k] = float(v)
            except ValueError:
                out[k] = v
    return out


class Target:
    """One way of reaching the origin: directly or through one proxy."""

    def __init__(self, name, port, proc, proxied, column=None):
        self.name = name
        self.port = port
        self.proc = proc
        self.proxied = proxied
        self.column = column or name  # the table column its figures go to

    def url(self, origin_port, path):
        if self.proxied:
            return "http://%s:%d%s" % (LOOPBACK, origin_port, path)
        return path


class Bench:
    def __init__(self, args):
        self.args = args
        self.procs = Processes()
        self.root = tempfile.mkdtemp(prefix="korvane-bench-", dir=args.tmp)
        os.chmod(self.root, 0o755)
        self.client = os.path.join(args.build, "fresh_get")
        self.server = args.server or os.path.join(args.build, "korvane-server")
        self.origin_port = 0
        self.targets = []
        self.extra = {}  # korvane instances of the growth measurements
        self.search = {}  # the search-index pair: name -> Target
        self.search_ports = {}
        self.keepalive = None  # korvane with KeepAlive=1
        self.pages = {}  # the page-load instances: metric -> Target
        self.chain = None  # korvane with trafficserver as its upstream proxy
        self.page_port = 0  # the page-load origin, on 127.0.0.1-5
        self.chromium = shutil.which("chromium")
        self.notes = []
        self.results = {}  # (metric, target) -> list of values
        self.tag_counter = 0
        self.load_start = read_loadavg()

    # ---- set-up --------------------------------------------------------

    def dir(self, *parts):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def make_files(self):
        www = self.dir("www")
        for name, size in FILE_SIZES.items():
            with open(os.path.join(www, name), "wb") as f:
                chunk = os.urandom(1 << 20)
                left = size
                while left > 0:
                    f.write(chunk[:min(left, len(chunk))])
                    left -= len(chunk)
        with open(os.path.join(www, "index.html"), "w") as f:
            f.write("<html><body>origin</body></html>\n")

    def start_origin(self):
        root = self.dir("nginx")
        self.dir("nginx", "nginx-tmp")
        os.symlink(os.path.join(self.root, "www"), os.path.join(root, "www"))
        port = free_port()
        conf = os.path.join(root, "nginx.conf")
        fill_template("nginx.conf.in", conf, ROOT=root, PORT=port)
        p = self.procs.start("nginx", ["nginx", "-c", conf, "-p", root, "-e", os.path.join(root, "nginx-error.log")],
                             os.path.join(root, "stderr.log"))
        if not wait_for_port(port, p):
            raise SystemExit("the origin (nginx) did not start; see %s" % root)
        self.origin_port = port
        self.targets.append(Target("direct", port, None, False))

    def start_tinyproxy(self):
        root = self.dir("tinyproxy")
        os.chmod(root, 0o777)
        port = free_port()
        conf = os.path.join(root, "tinyproxy.conf")
        fill_template("tinyproxy.conf.in", conf, ROOT=root, PORT=port, CONNECT_PORT=self.origin_port)
        return port, self.procs.start("tinyproxy", ["tinyproxy", "-d", "-c", conf], os.path.join(root, "stderr.log"))

    def start_squid(self):
        root = self.dir("squid")
        self.dir("squid", "cache")
        port = free_port()
        conf = os.path.join(root, "squid.conf")
        fill_template("squid.conf.in", conf, ROOT=root, PORT=port, CONNECT_PORT=self.origin_port)
        subprocess.run(["chown", "-R", "proxy:proxy", root], check=False)
        init = subprocess.run(["squid", "-N", "-z", "-f", conf], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60, check=False)
        if init.returncode != 0:
            return port, None
        # -z may leave a pid file behind; the real run must not see it.
        try:
            os.unlink(os.path.join(root, "squid.pid"))
        except OSError:
            pass
        return port, self.procs.start("squid", ["squid", "-N", "-f", conf], os.path.join(root, "stderr.log"))

    def start_trafficserver(self):
        root = self.dir("trafficserver")
        etc = os.path.join(root, "etc")
        shutil.copytree("/etc/trafficserver", etc, symlinks=False)
        for sub in ("cache", "log", "run", "var", "data"):
            self.dir("trafficserver", sub)
        port = free_port()
        fill_template("trafficserver-records.config.in", os.path.join(etc, "records.config"), ROOT=root, PORT=port,
                      CONNECT_PORT=self.origin_port)
        fill_template("trafficserver-storage.config.in", os.path.join(etc, "storage.config"), ROOT=root)
        fill_template("trafficserver-runroot.yaml.in", os.path.join(root, "runroot.yaml"), ROOT=root)
        with open(os.path.join(etc, "remap.config"), "w") as f:
            f.write("")
        subprocess.run(["chown", "-R", "trafficserver:trafficserver", root], check=False)
        env = dict(os.environ, TS_RUNROOT=os.path.join(root, "runroot.yaml"))
        return port, self.procs.start("trafficserver", ["traffic_server", "--run-root=" + os.path.join(root, "runroot.yaml")],
                                      os.path.join(root, "stderr.log"), env=env, cwd=root)

    def start_korvane(self, name, deny_count=0, workers=None, keepalive=0, parent_port=None, search_index=0,
                      port=None):
        root = self.dir(name)
        self.dir(name, "cache")
        port = port or free_port()
        lines = []
        for i in range(deny_count):
            # Prefixes that never match the measured URLs, so every record is
            # looked at; all shorter than those URLs, so none is skipped by
            # its length alone, and every second one on the origin's own
            # host, so the comparison runs past the host name.
            if i % 2:
                prefix = "http://%s:%d/d%d/" % (LOOPBACK, self.origin_port, i)
            else:
                prefix = "http://ads%d.example.test/" % i
            lines.append("DenyUrl%d=%s" % (i, prefix))
            lines.append("DenyExt%d=" % i)
            lines.append("DenyExcept%d=0" % i)
        profile = os.path.join(root, "korvane.ini")
        fill_template("korvane.ini.in", profile, ROOT=root, PORT=port, WORKERS=workers or self.args.workers,
                      DENY_COUNT=deny_count, DENY_LINES="\n".join(lines), KEEPALIVE=keepalive,
                      TUNNEL_PORTS="443;%d;" % self.origin_port, USE_PROXY=1 if parent_port else 0,
                      PROXY_ADDR=LOOPBACK if parent_port else "", PROXY_PORT=parent_port or 8080,
                      SEARCH_INDEX=search_index)
        view = open(os.path.join(root, "view.log"), "wb") if self.args.keep_view else subprocess.DEVNULL
        p = self.procs.start(name, [self.server, "--profile", profile], os.path.join(root, "stderr.log"), stdout=view)
        return port, p

    def check_target(self, t):
        """One GET of the small file through the target; True when it answers 200 with the body."""
        r = self.run_client(t, "/" + SMALL, count=1, warmup=0, min_body=FILE_SIZES[SMALL], seconds=15)
        return r is not None and r.get("ok", 0) >= 1

    def start_all(self):
        self.make_files()
        self.start_origin()
        starters = {"tinyproxy": self.start_tinyproxy, "squid": self.start_squid,
                    "trafficserver": self.start_trafficserver}
        candidates = []
        if os.access(self.server, os.X_OK):
            candidates.append(("korvane",) + self.start_korvane("korvane"))
        else:
            self.notes.append("korvane-server not built at %s: its columns are empty" % self.server)
        for name in PEERS:
            if name in self.args.skip:
                continue
            if shutil.which({"trafficserver": "traffic_server"}.get(name, name)) is None:
                self.notes.append("%s is not installed (make bench-deps): its column is empty" % name)
                continue
            candidates.append((name,) + starters[name]())
        for name, port, p in candidates:
            if p is None or not wait_for_port(port, p, 60):
                self.notes.append("%s did not start; logs in %s" % (name, os.path.join(self.root, name)))
                continue
            t = Target(name, port, p, True)
            ok = False
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not ok:
                ok = self.check_target(t)
                if not ok:
                    time.sleep(0.5)
            if not ok:
                self.notes.append("%s does not relay a GET; left out (logs in %s)" % (name, os.path.join(self.root, name)))
                continue
            self.targets.append(t)
        self.start_page_origin()
        if any(t.name == "korvane" for t in self.targets):
            self.start_keepalive_instances()
            if self.args.pageload and self.chromium is not None:
                self.start_page_instances()
        if self.args.growth and any(t.name == "korvane" for t in self.targets):
            self.start_growth_instances()
        if self.args.search_pages and any(t.name == "korvane" for t in self.targets):
            self.start_search_instances()

    # The search index's cost to the request road: two instances over the
    # same tree of stored pages, one with SearchIndex=1 and one with
    # SearchIndex=0; each round restarts both with no index, so the first
    # one's care thread indexes the whole tree while both are measured.
    SEARCH_PAIR = (("korvane-search1", 1), ("korvane-search0", 0))

    def start_search_instances(self):
        started = time.monotonic()
        first = os.path.join(self.root, self.SEARCH_PAIR[0][0], "cache")
        os.makedirs(first, exist_ok=True)
        html = search_pages.write_tree(first, self.args.search_pages)
        for name, _ in self.SEARCH_PAIR[1:]:
            shutil.copytree(first, os.path.join(self.root, name, "cache"), dirs_exist_ok=True)
        log("  search rows: %d stored pages (%.0f MB of HTML) in %.1f s" % (
            self.args.search_pages, html / 1e6, time.monotonic() - started))
        self.search_ports = {name: free_port() for name, _ in self.SEARCH_PAIR}
        self.search = {}

    def restart_search_instances(self):
        """Both instances stopped and started again, the index removed first; False when one does not relay."""
        for name, on in self.SEARCH_PAIR:
            old = self.search.pop(name, None)
            if old is not None:
                self.procs.stop(old.proc)
            for suffix in ("", "-wal", "-shm"):
                try:
                    os.unlink(os.path.join(self.root, name, "cache", "$$Search$$.db" + suffix))
                except OSError:
                    pass
        for name, on in self.SEARCH_PAIR:
            # --search-aa: both without the index, for the pairs' own spread.
            on = 0 if self.args.search_aa else on
            port, p = self.start_korvane(name, search_index=on, port=self.search_ports[name])
            t = Target(name, port, p, True)
            if not (wait_for_port(port, p, 30) and self.check_target(t)):
                self.notes.append("%s did not start or relay; the search rows of this round are empty" % name)
                return False
            self.search[name] = t
        return True

    def indexed_rows(self, name):
        path = os.path.join(self.root, name, "cache", "$$Search$$.db")
        try:
            with sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5) as db:
                return db.execute("SELECT count(*) FROM docs").fetchone()[0]
        except sqlite3.Error:
            return 0

    def round_search(self, number):
        if not self.args.search_pages or not self.restart_search_instances():
            return
        log("round %d: hit and miss latency, the search-index pair (%d stored pages)" % (number, self.args.search_pages))
        on, off = (self.search[name] for name, _ in self.SEARCH_PAIR)
        self.run_client(on, "/" + SMALL, count=3, warmup=0)
        self.run_client(off, "/" + SMALL, count=3, warmup=0)
        rows_before = self.indexed_rows(on.name)
        # Paired samples until the index holds every page (at least
        # --alternations of them, at most two minutes), so that they cover
        # the whole indexing.
        deadline = time.monotonic() + 120
        i = 0
        while time.monotonic() < deadline:
            for metric, path in (("search_hit", lambda: "/" + SMALL),
                                 ("search_miss", lambda: "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL))):
                # ABBA, as in the growth figures.
                if i % 2 == 0:
                    a, b = self.latency_median(on, path()), self.latency_median(off, path())
                else:
                    b, a = self.latency_median(off, path()), self.latency_median(on, path())
                if a is None or b is None:
                    self.notes.append("%s: a latency sample failed" % metric)
                    continue
                self.record(metric + ".with", "korvane", a)
                self.record(metric + ".without", "korvane", b)
                self.record(metric + ".ratio", "korvane", a / b)
            i += 1
            if i >= self.args.alternations and (self.args.search_aa or
                                                self.indexed_rows(on.name) >= self.args.search_pages):
                break
        self.record("search_rows_before", "korvane", rows_before)
        self.record("search_rows_after", "korvane", self.indexed_rows(on.name))
        self.record("search_pairs", "korvane", i)

    def search_table(self):
        rows = []
        first = "SearchIndex=0 (--search-aa)" if self.args.search_aa else "SearchIndex=1 while indexing"
        for label, metric in (("latency, hit, %s vs =0" % first, "search_hit"),
                              ("latency, miss, %s vs =0" % first, "search_miss")):
            ratios = self.values(metric + ".ratio", "korvane")
            if not ratios:
                rows.append("| %s | — | — | — | — |" % label)
                continue
            rows.append("| %s | %s | %s | %+.1f%% | %+.1f%% .. %+.1f%% |" % (
                label, self.cell(metric + ".with", "korvane", 3), self.cell(metric + ".without", "korvane", 3),
                (statistics.median(ratios) - 1) * 100, (min(ratios) - 1) * 100, (max(ratios) - 1) * 100))
        before = self.values("search_rows_before", "korvane")
        after = self.values("search_rows_after", "korvane")
        pairs = self.values("search_pairs", "korvane")
        indexed = ", ".join("%d..%d (%d pairs)" % (a, b, n) for a, b, n in zip(before, after, pairs))
        head = ("| search index, %d stored pages (median latency, ms) | with | without | change (median of %d paired"
                " ratios) | range |\n|---|---|---|---|---|" % (self.args.search_pages,
                                                              len(self.values("search_hit.ratio", "korvane"))))
        return head + "\n" + "\n".join(rows) + "\n\nPages in the index when each round's samples began..ended: " + indexed

    def start_keepalive_instances(self):
        """korvane with KeepAlive=1, and a second one that sends through trafficserver."""
        port, p = self.start_korvane("korvane-keepalive", keepalive=1)
        t = Target("korvane-keepalive", port, p, True, column="korvane")
        if wait_for_port(port, p, 30) and self.check_target(t):
            self.keepalive = t
        else:
            self.notes.append("korvane-keepalive did not start or relay; its keep-alive cells are empty")
        parent = next((t for t in self.targets if t.name == "trafficserver"), None)
        if parent is None:
            self.notes.append("no trafficserver: the chain rows are empty")
            return
        port, p = self.start_korvane("korvane-chain", keepalive=1, parent_port=parent.port)
        t = Target("korvane-chain", port, p, True, column="korvane")
        if not (wait_for_port(port, p, 30) and self.check_target(t)):
            self.notes.append("korvane-chain (upstream proxy trafficserver) does not relay a GET; the chain rows are empty")
            return
        # trafficserver adds a Via field to what it sends on; the page origin
        # echoes it. korvane adds none, so a Via shows the request passed
        # the parent.
        if self.page_port and not self.request_via(t):
            self.notes.append("korvane-chain's requests reach the origin without passing trafficserver; the chain rows are empty")
            return
        self.chain = t

    def start_page_instances(self):
        """korvane as the starter profile runs it (32 workers), with and without
        KeepAlive, for the page loads; KeepAlive=1 with 8 workers is the
        korvane-keepalive instance."""
        for metric, name, keepalive in (("page", "korvane-pages", 1), ("page_ka0", "korvane-pages-ka0", 0)):
            port, p = self.start_korvane(name, workers=self.args.page_workers, keepalive=keepalive)
            t = Target(name, port, p, True, column="korvane")
            if wait_for_port(port, p, 30) and self.check_target(t):
                self.pages[metric] = t
            else:
                self.notes.append("%s did not start or relay; its page-load cells are empty" % name)
        if self.keepalive:
            self.pages["page_w8"] = self.keepalive

    def request_via(self, t):
        """The Via field a GET through t reached the page origin with ("" when none)."""
        url = "http://%s:%d/img/via-%s/0.png" % (LOOPBACK, self.page_port, self.fresh_tag())
        data = b""
        deadline = time.monotonic() + 20
        try:
            with socket.create_connection((LOOPBACK, t.port), timeout=10) as s:
                s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n" % (
                    url, LOOPBACK, self.page_port)).encode())
                while b"\r\n\r\n" not in data and len(data) < 65536 and time.monotonic() < deadline:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
        except OSError:
            return ""
        for line in data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "x-request-via":
                return value.strip()
        return ""

    def start_page_origin(self):
        if self.args.pageload and self.chromium is None:
            self.notes.append("chromium is not installed (make bench-deps): the page-load rows are empty")
        root = self.dir("page-origin")
        for _ in range(5):  # the port must be free on all five addresses
            port = free_port()
            p = self.procs.start("page-origin", [sys.executable, os.path.join(HERE, "pageload.py"), "origin",
                                                 "--port", str(port), "--hosts", "5", "--delay-ms", "20"],
                                 os.path.join(root, "stderr.log"))
            if wait_for_port(port, p, 15):
                self.page_port = port
                return
            self.procs.stop(p)
        self.notes.append("the page-load origin did not start; logs in %s" % root)

    def start_growth_instances(self):
        for name, deny in (("korvane-deny1000", 1000), ("korvane-copies10", 0), ("korvane-copies100k", 0)):
            port, p = self.start_korvane(name, deny_count=deny)
            if not wait_for_port(port, p, 30):
                self.notes.append("%s did not start" % name)
                continue
            self.extra[name] = Target(name, port, p, True)
        # Stored copies: the measured URL sits in one directory beside 10 or 100 000 others.
        for name, count in (("korvane-copies10", 10), ("korvane-copies100k", self.args.copies)):
            t = self.extra.get(name)
            if t is None:
                continue
            started = time.monotonic()
            self.fill_copies(t, count)
            stored = self.count_stored(name)
            log("  %s: %d stored copies in %.1f s" % (name, stored, time.monotonic() - started))
            if stored < count:
                self.notes.append("%s holds %d stored copies, not %d" % (name, stored, count))
        few, many = self.extra.get("korvane-copies10"), self.extra.get("korvane-copies100k")
        if few and many and self.args.copies > 10:
            added = (rss_kib(many.proc.pid) - rss_kib(few.proc.pid)) * 1024.0 / (self.args.copies - 10)
            self.record("index_bytes", "korvane", added)

    def fill_copies(self, t, count):
        parallel = 8
        per = (count + parallel - 1) // parallel
        jobs = []
        for k in range(parallel):
            first = k * per
            n = min(per, count - first)
            if n <= 0:
                break
            argv = [self.client, "--port", str(t.port), "--host", "%s:%d" % (LOOPBACK, self.origin_port),
                    "--target", t.url(self.origin_port, "/m/fill/{n}-" + SMALL), "--count", str(n),
                    "--first", str(first), "--warmup", "0", "--seconds", "600"]
            jobs.append(subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for j in jobs:
            try:
                j.wait(timeout=900)
            except subprocess.TimeoutExpired:
                j.kill()
                j.wait()

    def count_stored(self, name):
        # A copy's host directory carries the port when it is not 80.
        d = os.path.join(self.root, name, "cache", "%s:%d" % (LOOPBACK, self.origin_port), "m", "fill")
        try:
            return sum(1 for e in os.listdir(d) if e.endswith(".bin"))
        except OSError:
            return 0

    # ---- measuring -----------------------------------------------------

    def fresh_tag(self):
        self.tag_counter += 1
        return "r%d" % self.tag_counter

    def run_client(self, t, path, count, warmup, min_body=0, bulk=False, seconds=120, keepalive=False,
                   tunnel=False, setup_only=False):
        # Through a tunnel the request goes to the origin itself: its target is the path.
        target = path if tunnel else t.url(self.origin_port, path)
        argv = [self.client, "--port", str(t.port), "--host", "%s:%d" % (LOOPBACK, self.origin_port),
                "--target", target, "--count", str(count), "--warmup", str(warmup),
                "--min-body", str(min_body), "--seconds", str(seconds)]
        if bulk:
            argv += ["--mode", "bulk"]
        if setup_only:
            argv += ["--mode", "connect"]
        if keepalive:
            argv += ["--keepalive"]
        if tunnel:
            argv += ["--connect", "%s:%d" % (LOOPBACK, self.origin_port)]
        try:
            r = subprocess.run(argv, capture_output=True, text=True, timeout=seconds + 30)
        except subprocess.TimeoutExpired:
            return None
        return parse_kv(r.stdout)

    def run_wrk(self, t, path, keepalive=False):
        env = dict(os.environ, BENCH_TARGET=t.url(self.origin_port, path),
                   BENCH_HOST="%s:%d" % (LOOPBACK, self.origin_port), BENCH_KEEPALIVE="1" if keepalive else "0")
        argv = ["wrk", "-t", str(self.args.clients), "-c", str(self.args.clients), "-d", "%ds" % self.args.seconds,
                "--timeout", "10s", "-s", os.path.join(HERE, "absolute_url.lua"), "http://%s:%d/" % (LOOPBACK, t.port)]
        try:
            r = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=self.args.seconds + 60)
        except subprocess.TimeoutExpired:
            return None
        for line in r.stdout.splitlines():
            if line.startswith("wrk "):
                return parse_kv(line)
        return None

    def record(self, metric, target, value):
        self.results.setdefault((metric, target), []).append(value)

    def measure_latency(self, t, metric, path, body, keepalive=False):
        r = self.run_client(t, path, count=self.args.requests, warmup=20, min_body=body, keepalive=keepalive)
        if r and r.get("ok", 0) >= self.args.requests * 0.99:
            self.record(metric + ".median", t.column, r["median_ms"])
            self.record(metric + ".p99", t.column, r["p99_ms"])
        else:
            self.notes.append("%s %s: %s" % (t.name, metric, "no answer" if not r else
                                             "%d of %d failed" % (r.get("errors", 0), self.args.requests)))
        return r

    def measure_throughput(self, t, metric, path, keepalive=False):
        w = self.run_wrk(t, path, keepalive=keepalive)
        if not w or w.get("requests", 0) == 0:
            self.notes.append("%s %s: wrk gave no result" % (t.name, metric))
            return
        # wrk counts a request when its whole answer has arrived; answers other
        # than 2xx/3xx do not count here. A peer that closes without saying
        # "Connection: close" makes wrk try the next request on the dead
        # connection first, which it counts as a read error and then reconnects;
        # that costs the peer time but is not a lost answer.
        rate = (w["requests"] - w.get("status_err", 0)) / (w["duration_us"] / 1e6)
        self.record(metric, t.column, rate)
        errors = sum(w.get(k, 0) for k in ("connect_err", "status_err", "timeout_err"))
        if errors > w["requests"] * 0.001:
            self.notes.append("%s %s: %d of %d requests failed (%s)" % (
                t.name, metric, errors, w["requests"],
                ", ".join("%s %d" % (k, w[k]) for k in ("connect_err", "status_err", "timeout_err") if w.get(k))))

    def measure_bulk(self, t, metric, path, count, tunnel=False):
        r = self.run_client(t, path, count=count, warmup=0, min_body=FILE_SIZES[BIG], bulk=True, seconds=300,
                            tunnel=tunnel)
        if r and r.get("ok", 0) >= 1:
            self.record(metric, t.column, r["mbps_median"])
        else:
            self.notes.append("%s %s: transfer failed (%s)" % (t.name, metric, r))

    def measure_idle(self, t, count):
        """RSS the proxy adds while `count` browser connections sit idle after one answer each.

        All connections are opened at once (non-blocking), each sends one
        keep-alive GET of the small file and reads its answer; then the
        proxy's RSS is read against the figure before, and the connections
        still open are counted. Bounded by 60 s in all."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < count + 256:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1024), hard))
        before = rss_kib(t.proc.pid)
        request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: bench\r\nAccept: */*\r\n\r\n" % (
            t.url(self.origin_port, "/" + SMALL), LOOPBACK, self.origin_port)).encode()
        sel = selectors.DefaultSelector()
        socks, answered, closed = [], set(), 0
        deadline = time.monotonic() + 60
        try:
            for _ in range(count):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setblocking(False)
                s.connect_ex((LOOPBACK, t.port))
                socks.append(s)
                sel.register(s, selectors.EVENT_WRITE, b"")
            while len(answered) + closed < count and time.monotonic() < deadline:
                for key, events in sel.select(timeout=1.0):
                    s = key.fileobj
                    if events & selectors.EVENT_WRITE:
                        try:
                            s.send(request)
                            sel.modify(s, selectors.EVENT_READ, b"")
                        except OSError:
                            sel.unregister(s)
                            closed += 1
                        continue
                    try:
                        data = s.recv(65536)
                    except BlockingIOError:
                        continue
                    except OSError:
                        data = b""
                    if not data:
                        sel.unregister(s)
                        closed += 1
                        continue
                    got = key.data + data
                    head, sep, body = got.partition(b"\r\n\r\n")
                    if sep and len(body) >= FILE_SIZES[SMALL]:
                        sel.unregister(s)
                        answered.add(s)
                    else:
                        sel.modify(s, selectors.EVENT_READ, got)
            after = rss_kib(t.proc.pid)
            still_open = 0
            for s in answered:
                try:
                    if s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT):
                        still_open += 1
                except BlockingIOError:
                    still_open += 1
                except OSError:
                    pass
        finally:
            sel.close()
            for s in socks:
                s.close()
        self.record("idle_rss", t.column, (after - before) / 1024.0)
        self.record("idle_open", t.column, still_open)
        if len(answered) < count:
            self.notes.append("%s idle connections: %d of %d answered in time" % (t.name, len(answered), count))

    def measure_tunnel(self, t):
        """Tunnel set-up latency (CONNECT to its 2xx answer) and a bulk transfer through the tunnel."""
        if not t.proxied:
            self.measure_bulk(t, "tun_bulk", "/" + BIG, 3)
            return
        r = self.run_client(t, "/", count=self.args.requests, warmup=10, setup_only=True, tunnel=True, seconds=60)
        if not r or r.get("ok", 0) < self.args.requests * 0.99:
            self.notes.append("%s tunnel: %s" % (t.name, "no answer" if not r else "%d of %d refused (last status %s)" % (
                r.get("errors", 0), r.get("errors", 0) + r.get("ok", 0), int(r.get("status", 0)))))
            return
        self.record("tun_setup.median", t.column, r["median_ms"])
        self.record("tun_setup.p99", t.column, r["p99_ms"])
        self.measure_bulk(t, "tun_bulk", "/" + BIG, 3, tunnel=True)

    def measure_pageload(self, t, metric):
        """First and second load of a page no cache has seen, in a new headless Chromium."""
        url = "http://%s:%d/page/%s/index.html" % (LOOPBACK, self.page_port, self.fresh_tag())
        root = self.dir("chromium")
        try:
            b = pageload.Browser(self.procs, self.chromium, os.path.join(root, "stderr.log"), root,
                                 proxy_port=t.port if t.proxied else None)
        except (OSError, ValueError) as e:
            self.notes.append("%s page load: the browser did not start (%s)" % (t.name, e))
            return
        try:
            for which in ("first", "second"):
                seconds, images = b.load(url, timeout=60)
                if images < pageload.IMAGES:
                    self.notes.append("%s page load, %s: %d of %d images arrived" % (t.name, which, images, pageload.IMAGES))
                    return
                self.record("%s_%s" % (metric, which), t.column, seconds)
        except (OSError, ValueError, KeyError) as e:
            self.notes.append("%s page load failed: %s" % (t.name, e))
        finally:
            b.close()

    def round(self, number):
        for t in self.targets:
            log("round %d: %s" % (number, t.name))
            # 1. fresh-connection latency, miss and hit
            self.measure_latency(t, "lat_miss", "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL), FILE_SIZES[SMALL])
            self.run_client(t, "/" + SMALL, count=3, warmup=0)  # make sure the copy is stored
            self.measure_latency(t, "lat_hit", "/" + SMALL, FILE_SIZES[SMALL])
            # 2. small-request throughput, miss and hit, with the peak RSS under that load
            if t.proc:
                reset_peak_rss(t.proc.pid)
            self.measure_throughput(t, "rps_miss", "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL))
            self.measure_throughput(t, "rps_hit", "/" + SMALL)
            if t.proc:
                self.record("rss_load", t.name, peak_rss_kib(t.proc.pid) / 1024.0)
            # 3. bulk relay: stored on the way, not storable, and served from the cache
            if t.proc:
                reset_peak_rss(t.proc.pid)
            self.measure_bulk(t, "bulk_store", "/m/%s/{n}-%s" % (self.fresh_tag(), BIG), 3)
            self.measure_bulk(t, "bulk_nostore", "/ns/" + BIG, 3)
            self.run_client(t, "/" + BIG, count=1, warmup=0, bulk=True, seconds=300)
            self.measure_bulk(t, "bulk_hit", "/" + BIG, 3)
            if t.proc:
                self.record("rss_bulk", t.name, peak_rss_kib(t.proc.pid) / 1024.0)
        self.round_keepalive(number)
        self.round_chain(number)
        self.round_tunnel(number)
        self.round_pageload(number)
        self.round_search(number)
        # 5. how the cost grows (korvane only). A few per cent is far below
        # the drift of this kind of machine between two measurements, so each
        # pair is measured alternately several times and judged by the median
        # of the paired ratios.
        base = next((t for t in self.targets if t.name == "korvane"), None)
        if base is None or not self.extra:
            return
        pairs = [("grow_deny_hit", self.extra.get("korvane-deny1000"), base, lambda: "/" + SMALL),
                 ("grow_deny_miss", self.extra.get("korvane-deny1000"), base,
                  lambda: "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL)),
                 ("grow_copies_hit", self.extra.get("korvane-copies100k"), self.extra.get("korvane-copies10"),
                  lambda: "/m/fill/5-" + SMALL)]
        for metric, with_, without, path in pairs:
            if with_ is None or without is None:
                continue
            log("round %d: %s" % (number, metric))
            for i in range(self.args.alternations):
                # ABBA order, so that whatever favours the first (or second)
                # of two back-to-back samples falls on both sides alike.
                if i % 2 == 0:
                    a = self.latency_median(with_, path())
                    b = self.latency_median(without, path())
                else:
                    b = self.latency_median(without, path())
                    a = self.latency_median(with_, path())
                if a is None or b is None:
                    self.notes.append("%s: a latency sample failed" % metric)
                    continue
                self.record(metric + ".with", "korvane", a)
                self.record(metric + ".without", "korvane", b)
                self.record(metric + ".ratio", "korvane", a / b)

    def peer_targets(self):
        return [t for t in self.targets if t.name in PEERS]

    def direct(self):
        return next(t for t in self.targets if t.name == "direct")

    def round_keepalive(self, number):
        # 6.-8. keep-alive clients: korvane with KeepAlive=1 in the korvane column.
        targets = [self.direct()] + ([self.keepalive] if self.keepalive else []) + self.peer_targets()
        for t in targets:
            log("round %d: %s, keep-alive" % (number, t.name))
            self.measure_latency(t, "ka_lat_miss", "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL), FILE_SIZES[SMALL],
                                 keepalive=True)
            self.run_client(t, "/" + SMALL, count=3, warmup=0, keepalive=True)
            r = self.measure_latency(t, "ka_lat_hit", "/" + SMALL, FILE_SIZES[SMALL], keepalive=True)
            if r and r.get("ok", 0) + r.get("errors", 0) > 0:
                self.record("ka_conns", t.column, 100.0 * r.get("connections", 0) / (r.get("ok", 0) + r.get("errors", 0)))
            if t.proc:
                reset_peak_rss(t.proc.pid)
            self.measure_throughput(t, "ka_rps_miss", "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL), keepalive=True)
            self.measure_throughput(t, "ka_rps_hit", "/" + SMALL, keepalive=True)
            if t.proc:
                self.record("rss_ka", t.column, peak_rss_kib(t.proc.pid) / 1024.0)
                self.measure_idle(t, self.args.idle)

    def round_chain(self, number):
        # 9. korvane sending through trafficserver as its upstream proxy: every miss passes both.
        if self.chain is None:
            return
        log("round %d: korvane-chain" % number)
        t = self.chain
        self.measure_latency(t, "chain_lat_miss", "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL), FILE_SIZES[SMALL])
        self.measure_latency(t, "chain_ka_lat_miss", "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL), FILE_SIZES[SMALL],
                             keepalive=True)
        self.measure_throughput(t, "chain_rps_miss", "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL))
        self.measure_throughput(t, "chain_ka_rps_miss", "/m/%s/{n}-%s" % (self.fresh_tag(), SMALL), keepalive=True)

    def round_tunnel(self, number):
        # 10. CONNECT tunnels to the origin's port: set-up latency and bulk through the tunnel.
        for t in [self.direct()] + [t for t in self.targets if t.name == "korvane"] + self.peer_targets():
            log("round %d: %s, tunnel" % (number, t.name))
            self.measure_tunnel(t)

    def round_pageload(self, number):
        # 11. page loads in headless Chromium; korvane with KeepAlive=1 in the korvane column,
        # with KeepAlive=0 in rows of its own.
        if not self.page_port or not self.args.pageload or self.chromium is None:
            return
        plan = [(self.direct(), "page")]
        plan += [(t, metric) for metric, t in sorted(self.pages.items())]
        plan += [(t, "page") for t in self.peer_targets()]
        for t, metric in plan:
            log("round %d: %s, page load" % (number, t.name))
            self.measure_pageload(t, metric)

    def latency_median(self, t, path):
        count = max(100, self.args.requests // 2)
        r = self.run_client(t, path, count=count, warmup=10, min_body=FILE_SIZES[SMALL])
        if r and r.get("ok", 0) >= count * 0.99:
            return r["median_ms"]
        return None

    # ---- the table -----------------------------------------------------

    def values(self, metric, target):
        return self.results.get((metric, target), [])

    def median(self, metric, target):
        v = self.values(metric, target)
        return statistics.median(v) if v else None

    def cell(self, metric, target, digits):
        v = self.values(metric, target)
        if not v:
            return "—"
        m = statistics.median(v)
        spread = (max(v) - min(v)) / 2 / m * 100 if m else 0
        return "%.*f ±%.0f%%" % (digits, m, spread)

    def table(self):
        names = [t.name for t in self.targets]
        peers = [n for n in names if n in PEERS]
        rows = [
            ("1. latency, miss, median (ms)", "lat_miss.median", 3, "low"),
            ("1. latency, miss, p99 (ms)", "lat_miss.p99", 3, "low"),
            ("1. latency, hit, median (ms)", "lat_hit.median", 3, "low"),
            ("1. latency, hit, p99 (ms)", "lat_hit.p99", 3, "low"),
            ("2. throughput, miss (req/s)", "rps_miss", 0, "high"),
            ("2. throughput, hit (req/s)", "rps_hit", 0, "high"),
            ("3. bulk 100 MiB, stored (MB/s)", "bulk_store", 0, "high"),
            ("3. bulk 100 MiB, not stored (MB/s)", "bulk_nostore", 0, "high"),
            ("3. bulk 100 MiB, hit (MB/s)", "bulk_hit", 0, "high"),
            ("4. peak RSS under 2 (MiB)", "rss_load", 1, "low"),
            ("4. peak RSS under 3 (MiB)", "rss_bulk", 1, "low"),
            ("6. keep-alive latency, miss, median (ms)", "ka_lat_miss.median", 3, "low"),
            ("6. keep-alive latency, miss, p99 (ms)", "ka_lat_miss.p99", 3, "low"),
            ("6. keep-alive latency, hit, median (ms)", "ka_lat_hit.median", 3, "low"),
            ("6. keep-alive latency, hit, p99 (ms)", "ka_lat_hit.p99", 3, "low"),
            ("6. connections per 100 keep-alive requests", "ka_conns", 0, "low"),
            ("7. keep-alive throughput, miss (req/s)", "ka_rps_miss", 0, "high"),
            ("7. keep-alive throughput, hit (req/s)", "ka_rps_hit", 0, "high"),
            ("8. peak RSS under 7 (MiB)", "rss_ka", 1, "low"),
            ("8. RSS added by %d idle connections (MiB)" % self.args.idle, "idle_rss", 1, "low"),
            ("8. of them still open", "idle_open", 0, "high"),
            ("9. chain via trafficserver, miss latency (ms)", "chain_lat_miss.median", 3, "low"),
            ("9. chain, miss latency, keep-alive (ms)", "chain_ka_lat_miss.median", 3, "low"),
            ("9. chain, miss throughput (req/s)", "chain_rps_miss", 0, "high"),
            ("9. chain, miss throughput, keep-alive (req/s)", "chain_ka_rps_miss", 0, "high"),
            ("10. tunnel set-up, median (ms)", "tun_setup.median", 3, "low"),
            ("10. tunnel set-up, p99 (ms)", "tun_setup.p99", 3, "low"),
            ("10. tunnel bulk 100 MiB (MB/s)", "tun_bulk", 0, "high"),
            ("11. page load, first (s)", "page_first", 3, "low"),
            ("11. page load, second (s)", "page_second", 3, "low"),
            ("11. page load, first, KeepAlive=0 (s)", "page_ka0_first", 3, "low"),
            ("11. page load, second, KeepAlive=0 (s)", "page_ka0_second", 3, "low"),
            ("11. page load, first, 8 workers (s)", "page_w8_first", 3, "low"),
            ("11. page load, second, 8 workers (s)", "page_w8_second", 3, "low"),
            ("12. index memory, RSS added a stored copy (bytes)", "index_bytes", 1, "low"),
        ]
        cols = ["figure"] + names
        if "korvane" in names:
            cols += ["K/direct"] + ["K/" + p for p in peers]
        lines = []
        for label, metric, digits, _ in rows:
            row = [label] + [self.cell(metric, n, digits) for n in names]
            if "korvane" in names:
                k = self.median(metric, "korvane")
                for other in ["direct"] + peers:
                    o = self.median(metric, other)
                    row.append("%.2f" % (k / o) if k is not None and o else "—")
            lines.append(row)
        widths = [max(len(r[i]) for r in [cols] + lines) for i in range(len(cols))]
        out = []
        fmt = lambda r: "| " + " | ".join(c.ljust(widths[i]) for i, c in enumerate(r)) + " |"
        out.append(fmt(cols))
        out.append("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        out.extend(fmt(r) for r in lines)
        return "\n".join(out)

    def growth_table(self):
        rows = []
        labels = [("5. latency, hit, 1000 deny prefixes vs none", "grow_deny_hit"),
                  ("5. latency, miss, 1000 deny prefixes vs none", "grow_deny_miss"),
                  ("5. latency, hit, %d stored copies vs 10" % self.args.copies, "grow_copies_hit")]
        for label, metric in labels:
            ratios = self.values(metric + ".ratio", "korvane")
            if not ratios:
                rows.append("| %s | — | — | — | — |" % label)
                continue
            rows.append("| %s | %s | %s | %+.1f%% | %+.1f%% .. %+.1f%% |" % (
                label, self.cell(metric + ".with", "korvane", 3), self.cell(metric + ".without", "korvane", 3),
                (statistics.median(ratios) - 1) * 100, (min(ratios) - 1) * 100, (max(ratios) - 1) * 100))
        head = ("| growth (median latency, ms) | with | without | change (median of %d paired ratios) | range |\n"
                "|---|---|---|---|---|" % len(self.values("grow_deny_hit.ratio", "korvane")))
        return head + "\n" + "\n".join(rows)

    def verdicts(self):
        m = self.median
        peers = [t.name for t in self.targets if t.name in PEERS]
        out = []

        def check(label, ok, detail):
            if ok is None:
                out.append("- [ n/a ] %s (%s)" % (label, detail))
            else:
                out.append("- [%s] %s: %s" % ("met" if ok else "NOT met", label, detail))

        def have(*vals):
            return all(v is not None for v in vals)

        k_miss, d_miss = m("lat_miss.median", "korvane"), m("lat_miss.median", "direct")
        if have(k_miss, d_miss):
            added = k_miss - d_miss
            peer_miss = {p: m("lat_miss.median", p) for p in peers if m("lat_miss.median", p) is not None}
            check("miss latency added over direct <= 0.15 ms", added <= 0.15, "%.3f ms" % added)
            check("miss latency below every peer", all(k_miss < v for v in peer_miss.values()) if peer_miss else None,
                  ", ".join("%s %.3f" % kv for kv in peer_miss.items()) + "; korvane %.3f ms" % k_miss)
        else:
            check("miss latency", None, "not measured")
        k, peer_v = m("rps_miss", "korvane"), {p: m("rps_miss", p) for p in peers if m("rps_miss", p) is not None}
        check("miss throughput >= every peer", None if k is None or not peer_v else all(k >= v for v in peer_v.values()),
              "korvane %s req/s; " % ("—" if k is None else "%.0f" % k) + ", ".join("%s %.0f" % kv for kv in peer_v.items()))
        k, d, a = m("lat_hit.median", "korvane"), m("lat_hit.median", "direct"), m("lat_hit.median", "trafficserver")
        check("hit latency below direct and below trafficserver's hit", None if not have(k, d) else (k < d and (a is None or k < a)),
              "korvane %s, direct %s, trafficserver %s ms" % tuple("—" if v is None else "%.3f" % v for v in (k, d, a)))
        k, d, a = m("rps_hit", "korvane"), m("rps_hit", "direct"), m("rps_hit", "trafficserver")
        check("fresh hit throughput >= direct's", None if not have(k, d) else k >= d,
              "korvane %s, direct %s (trafficserver %s) req/s" % tuple("—" if v is None else "%.0f" % v for v in (k, d, a)))
        # Direct has nothing to store: its three bulk figures are one transfer
        # measured three ways, so they are pooled.
        d_all = [v for metric in ("bulk_store", "bulk_nostore", "bulk_hit") for v in self.values(metric, "direct")]
        d = statistics.median(d_all) if d_all else None
        k = m("bulk_store", "korvane")
        check("bulk while storing >= 0.8 x direct", None if not have(k, d) else k >= 0.8 * d,
              "—" if not have(k, d) else "%.0f of %.0f MB/s = %.2f x" % (k, d, k / d))
        k = m("bulk_hit", "korvane")
        check("cache-hit bulk >= direct", None if not have(k, d) else k >= d,
              "—" if not have(k, d) else "%.0f vs %.0f MB/s" % (k, d))
        k = m("rss_load", "korvane")
        kb = m("rss_bulk", "korvane")
        check("memory flat in body size (peak RSS under 100 MiB bulk <= under 1 KiB load + 1 MiB)",
              None if not have(k, kb) else kb <= k + 1.0, "—" if not have(k, kb) else "%.1f vs %.1f MiB" % (kb, k))
        for label, metric, two_sided in (("1000 deny prefixes add <= 5% latency (hit)", "grow_deny_hit", False),
                                         ("1000 deny prefixes add <= 5% latency (miss)", "grow_deny_miss", False),
                                         ("%d stored copies change hit latency by <= 5%%" % self.args.copies,
                                          "grow_copies_hit", True)):
            ratios = self.values(metric + ".ratio", "korvane")
            if not ratios:
                check(label, None, "not measured")
                continue
            change = statistics.median(ratios) - 1
            ok = abs(change) <= 0.05 if two_sided else change <= 0.05
            check(label, ok, "%+.1f%% (median of %d paired ratios)" % (change * 100, len(ratios)))
        self.verdicts_keepalive(check, have)
        return "\n".join(out)

    def verdicts_keepalive(self, check, have):
        """The keep-alive, chain, tunnel, page-load and memory targets."""
        m = self.median
        peers = [t.name for t in self.targets if t.name in PEERS]
        fmt = lambda v, f="%.0f": "—" if v is None else f % v

        k, d, a = m("ka_rps_hit", "korvane"), m("ka_rps_hit", "direct"), m("ka_rps_hit", "trafficserver")
        check("keep-alive hit throughput >= 1.5 x trafficserver's",
              None if not have(k, a) else k >= 1.5 * a,
              "korvane %s, trafficserver %s%s req/s (direct %s)" % (
                  fmt(k), fmt(a), "" if not have(k, a) else " = %.2f x" % (k / a), fmt(d)))
        k, d = m("ka_lat_miss.median", "korvane"), m("ka_lat_miss.median", "direct")
        conns = m("ka_conns", "korvane")
        check("keep-alive miss latency added over direct <= 0.1 ms (pooled origin connection)",
              None if not have(k, d) else k - d <= 0.1,
              "—" if not have(k, d) else "%.3f ms (korvane %.3f, direct %.3f; korvane opened %s connections per 100 requests)" % (
                  k - d, k, d, fmt(conns)))
        k = m("ka_rps_miss", "korvane")
        peer_v = {p: m("ka_rps_miss", p) for p in peers if m("ka_rps_miss", p) is not None}
        check("keep-alive miss throughput >= every peer", None if k is None or not peer_v else all(k >= v for v in peer_v.values()),
              "korvane %s req/s; " % fmt(k) + ", ".join("%s %.0f" % kv for kv in peer_v.items()))

        first, second = m("page_first", "korvane"), m("page_second", "korvane")
        d_first, d_second = m("page_first", "direct"), m("page_second", "direct")
        peer_pages = {p: (m("page_first", p), m("page_second", p)) for p in peers}
        for which, k, d, ratio, index in (("first", first, d_first, 0.9, 0), ("second", second, d_second, 0.45, 1)):
            ahead = {p: v[index] for p, v in peer_pages.items() if v[index] is not None}
            check("page load, %s <= %.2f x direct's and ahead of every peer (%d workers)" % (
                      which, ratio, self.args.page_workers),
                  None if not have(k, d) else (k <= ratio * d and all(k < v for v in ahead.values())),
                  "—" if not have(k, d) else "korvane %.3f s = %.2f x direct's %.3f s; %s" % (
                      k, k / d, d, ", ".join("%s %.3f" % kv for kv in ahead.items()) or "no peer"))

        rss = {metric: m(metric, "korvane") for metric in ("rss_load", "rss_bulk", "rss_ka")}
        rss = {metric: v for metric, v in rss.items() if v is not None}
        check("peak RSS <= 16 MiB under every load", None if not rss else max(rss.values()) <= 16.0,
              "—" if not rss else "at most %.1f MiB (under 2: %s, 3: %s, 7: %s)" % (
                  max(rss.values()), fmt(rss.get("rss_load"), "%.1f"), fmt(rss.get("rss_bulk"), "%.1f"),
                  fmt(rss.get("rss_ka"), "%.1f")))
        per_copy = m("index_bytes", "korvane")
        check("index <= 24 bytes a copy (RSS added a stored copy, %d copies against 10)" % self.args.copies,
              None if per_copy is None else per_copy <= 24.0, fmt(per_copy, "%.1f bytes"))
        added, still = m("idle_rss", "korvane"), m("idle_open", "korvane")
        idle = self.args.idle
        check("%d idle keep-alive browsers parked cost <= 8 MiB more" % idle,
              None if not have(added, still) else (still >= idle and added <= 8.0),
              "—" if not have(added, still) else "%+.1f MiB with %d of %d still open%s" % (
                  added, still, idle, "" if still >= idle else " (the rest were closed: nothing parked)"))

        k, d = m("tun_bulk", "korvane"), m("tun_bulk", "direct")
        check("tunnel bulk >= 0.9 x direct", None if not have(k, d) else k >= 0.9 * d,
              "—" if not have(k, d) else "%.0f of %.0f MB/s = %.2f x" % (k, d, k / d))
        k = m("tun_setup.median", "korvane")
        peer_v = {p: m("tun_setup.median", p) for p in peers if m("tun_setup.median", p) is not None}
        check("tunnel set-up below every peer's CONNECT", None if k is None or not peer_v else all(k < v for v in peer_v.values()),
              "korvane %s ms; " % fmt(k, "%.3f") + ", ".join("%s %.3f" % kv for kv in peer_v.items()))

        c, c_ka = m("chain_lat_miss.median", "korvane"), m("chain_ka_lat_miss.median", "korvane")
        alone, parent = m("lat_miss.median", "korvane"), m("lat_miss.median", "trafficserver")
        check("misses through the chain (korvane -> trafficserver) work", None if c is None else True,
              "—" if c is None else "%.3f ms fresh, %s ms keep-alive, %s / %s req/s; korvane alone %s ms, trafficserver alone %s ms" % (
                  c, fmt(c_ka, "%.3f"), fmt(m("chain_rps_miss", "korvane")), fmt(m("chain_ka_rps_miss", "korvane")),
                  fmt(alone, "%.3f"), fmt(parent, "%.3f")))

    def measure_tls(self):
        """One run of tls_hits.py (interception: kept-connection hit, 100 MiB stored and hit) and,
        when it is built, the leaf-minting microbenchmark."""
        try:
            out = subprocess.run([sys.executable, os.path.join(HERE, "tls_hits.py"), self.server],
                                 capture_output=True, text=True, timeout=600).stdout
        except subprocess.TimeoutExpired:
            self.notes.append("tls_hits.py did not finish within 10 minutes")
            out = ""
        for metric, pattern in (("tls_hit_ms", r"1 KiB hit: median ([0-9.]+) ms"),
                                ("tls_bulk_store", r"stored \(first\): ([0-9.]+) MB/s"),
                                ("tls_bulk_hit", r"hit \(second\): ([0-9.]+) MB/s"),
                                ("tls_bulk_hit_curl", r"read by curl: ([0-9.]+) MB/s")):
            found = re.search(pattern, out)
            if found:
                self.record(metric, "korvane", float(found.group(1)))
        self.measure_tls_pageload()
        micro = os.path.join(self.args.build, "bench", "micro", "korvane_micro")
        if not os.access(micro, os.X_OK):
            return
        run = subprocess.run([micro, "--benchmark_filter=BM_MintLeaf$", "--benchmark_format=json",
                              "--benchmark_min_time=0.2"], capture_output=True, text=True)
        try:
            for b in json.loads(run.stdout)["benchmarks"]:
                scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b.get("time_unit", "ns")]
                self.record("tls_mint_ms", "korvane", b["real_time"] * scale)
        except (ValueError, KeyError):
            self.notes.append("the minting microbenchmark gave no figure")

    def measure_tls_pageload(self):
        """One round of tls_pageload.py: the page over HTTPS, direct, korvane intercepting and
        squid-openssl bumping, first and second load."""
        if not self.args.pageload or self.chromium is None:
            return
        try:
            out = subprocess.run([sys.executable, os.path.join(HERE, "tls_pageload.py"), "--server", self.server,
                                  "--build", self.args.build, "--chromium", self.chromium, "--rounds", "1"],
                                 capture_output=True, text=True, timeout=600).stdout
        except subprocess.TimeoutExpired:
            self.notes.append("tls_pageload.py did not finish within 10 minutes")
            return
        for target, which, seconds in re.findall(r"^https page load, ([a-z-]+), (first|second): ([0-9.]+) s$",
                                                 out, re.M):
            self.record("tls_page_" + which, target, float(seconds))
        self.notes += [line[6:] for line in out.splitlines() if line.startswith("note: ")]

    def tls_page_table(self):
        targets = ("direct", "korvane", "squid-openssl")
        rows = []
        for which in ("first", "second"):
            cells = []
            for t in targets:
                v = self.values("tls_page_" + which, t)
                cells.append("—" if not v else "%.3f (%.3f .. %.3f)" % (statistics.median(v), min(v), max(v)))
            rows.append("| https page load, %s (s) | %s |" % (which, " | ".join(cells)))
        return ("| interception, page of 150 images over 5 hosts | direct | korvane | squid-openssl |\n"
                "|---|---|---|---|\n" + "\n".join(rows))

    def tls_page_verdicts(self):
        m = lambda which, t: self.median("tls_page_" + which, t)
        out = []
        d2, k2 = m("second", "direct"), m("second", "korvane")
        if d2 is None or k2 is None:
            out.append("- [ n/a ] https page load, second <= 0.5 x direct's (not measured)")
        else:
            out.append("- [%s] https page load, second <= 0.5 x direct's: korvane %.3f s = %.2f x direct's %.3f s" % (
                "met" if k2 <= 0.5 * d2 else "NOT met", k2, k2 / d2, d2))
        d1, k1, s1 = m("first", "direct"), m("first", "korvane"), m("first", "squid-openssl")
        label = "https page load, first <= 1.2 x direct's and ahead of squid-openssl"
        if d1 is None or k1 is None or s1 is None:
            out.append("- [ n/a ] %s (not measured: direct %s, korvane %s, squid-openssl %s)" % (
                label, d1, k1, s1))
        else:
            out.append("- [%s] %s: korvane %.3f s = %.2f x direct's %.3f s; squid-openssl %.3f s" % (
                "met" if k1 <= 1.2 * d1 and k1 < s1 else "NOT met", label, k1, k1 / d1, d1, s1))
        return "\n".join(out)

    def tls_table(self):
        rows = []
        for label, metric, unit in (("kept intercepted connection, 1 KiB hit (median)", "tls_hit_ms", "ms"),
                                    ("100 MiB through interception, stored (Python client)", "tls_bulk_store", "MB/s"),
                                    ("100 MiB through interception, hit (Python client)", "tls_bulk_hit", "MB/s"),
                                    ("100 MiB through interception, hit (curl)", "tls_bulk_hit_curl", "MB/s"),
                                    ("minting a leaf (microbenchmark)", "tls_mint_ms", "ms")):
            v = self.values(metric, "korvane")
            f = "%.3f" if unit == "ms" else "%.0f"
            cell = "—" if not v else (f + " (" + f + " .. " + f + ")") % (statistics.median(v), min(v), max(v))
            rows.append("| %s | %s | %s |" % (label, unit, cell))
        return "| interception | unit | korvane median (min .. max over rounds) |\n|---|---|---|\n" + "\n".join(rows)

    def tls_verdicts(self):
        m = lambda metric: self.median(metric, "korvane")
        out = []
        for label, metric, ok in (("kept-connection hit through interception <= 0.15 ms", "tls_hit_ms", lambda v: v <= 0.15),
                                  ("100 MiB hit through interception >= 1,000 MB/s (best client)", None, lambda v: v >= 1000),
                                  ("minting a leaf <= 1 ms", "tls_mint_ms", lambda v: v <= 1.0)):
            if metric is None:
                vals = [v for v in (m("tls_bulk_hit"), m("tls_bulk_hit_curl")) if v is not None]
                v = max(vals) if vals else None
            else:
                v = m(metric)
            if v is None:
                out.append("- [ n/a ] %s (not measured)" % label)
            else:
                out.append("- [%s] %s: %.3f" % ("met" if ok(v) else "NOT met", label, v))
        return "\n".join(out)

    def report(self):
        text = ["Loopback, %d rounds interleaved; rows 1-5 a fresh connection per request, rows 6-8 keep-alive clients"
                " (korvane with KeepAlive=1), 9 korvane with trafficserver as its upstream proxy, 10 CONNECT tunnels,"
                " 11 page loads in headless Chromium; each cell is the median over the rounds"
                " ±half its range in percent; K/x is korvane's median divided by x's." % self.args.rounds,
                "Load average (1 min) at start %s, at end %s, on %d CPUs: other work on the machine widens the spread." % (
                    self.load_start, read_loadavg(), os.cpu_count() or 0),
                "", self.table(), "", self.growth_table(), "", self.search_table(), "", "Targets:", self.verdicts()]
        if self.args.tls:
            text += ["", self.tls_table(), "", self.tls_page_table(), "", "Interception targets:",
                     self.tls_verdicts(), self.tls_page_verdicts()]
        if self.notes:
            text += ["", "Notes:"] + ["- " + n for n in self.notes]
        return "\n".join(text)

    def close(self):
        self.procs.stop_all()
        if not self.args.keep:
            shutil.rmtree(self.root, ignore_errors=True)
        else:
            log("kept %s" % self.root)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="build directory with korvane-server and fresh_get")
    ap.add_argument("--server", default=None, help="the korvane-server to measure (default: the one in --build)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=10, help="length of each wrk run")
    ap.add_argument("--clients", type=int, default=8, help="parallel wrk clients")
    ap.add_argument("--requests", type=int, default=500, help="requests per latency sample")
    ap.add_argument("--workers", type=int, default=8, help="korvane's ParallelProcess")
    ap.add_argument("--page-workers", type=int, default=32,
                    help="korvane's ParallelProcess in the page loads (the starter profile's)")
    ap.add_argument("--copies", type=int, default=100000, help="stored copies for the growth figure")
    ap.add_argument("--alternations", type=int, default=4, help="paired samples per round for the growth figures")
    ap.add_argument("--no-growth", dest="growth", action="store_false")
    ap.add_argument("--no-pageload", dest="pageload", action="store_false", help="leave out the Chromium page loads")
    ap.add_argument("--idle", type=int, default=IDLE_CONNECTIONS, help="idle keep-alive connections for row 8")
    ap.add_argument("--no-tls", dest="tls", action="store_false",
                    help="leave out the interception figures (bench/tls_hits.py, leaf minting)")
    ap.add_argument("--skip", default="", help="comma-separated peers to leave out")
    ap.add_argument("--tmp", default=None, help="where the temporary folder goes")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder")
    ap.add_argument("--keep-view", action="store_true", help="keep korvane's log view output")
    ap.add_argument("--out", default=None, help="also write the report to this file")
    ap.add_argument("--search-pages", type=int, default=10000,
                    help="stored pages indexed during the search-index rows (0 leaves them out)")
    ap.add_argument("--search-aa", action="store_true",
                    help="the search-index rows with both instances at SearchIndex=0: the spread of the pairs alone")
    ap.add_argument("--only-search", action="store_true",
                    help="only the search-index rows: the origin and the two korvane instances, no peers")
    args = ap.parse_args()
    args.skip = [s for s in args.skip.split(",") if s]
    if not os.access(os.path.join(args.build, "fresh_get"), os.X_OK):
        raise SystemExit("fresh_get is not built in %s (make bench builds it)" % args.build)

    bench = Bench(args)

    def on_signal(signum, frame):
        bench.close()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    try:
        if args.only_search:
            bench.make_files()
            bench.start_origin()
            bench.start_search_instances()
            for r in range(1, args.rounds + 1):
                bench.round_search(r)
            text = bench.search_table() + ("\n\nNotes:\n" + "\n".join("- " + n for n in bench.notes)
                                           if bench.notes else "")
            print(text)
            if args.out:
                with open(args.out, "w", encoding="utf-8") as f:
                    f.write(text + "\n")
            return
        bench.start_all()
        log("measuring: " + ", ".join(t.name for t in bench.targets))
        for r in range(1, args.rounds + 1):
            bench.round(r)
            if args.tls:
                bench.measure_tls()
        text = bench.report()
        print(text)
        if args.out:
            with open(args.out, "w", encoding="utf-8") as f:
                f.write(text + "\n")
    finally:
        bench.close()


if __name__ == "__main__":
    main()
