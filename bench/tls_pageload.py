#!/usr/bin/env python3
"""Page loads over HTTPS in headless Chromium: direct, through korvane
intercepting, and through squid-openssl bumping TLS.

The same page as the plain page-load row (bench/pageload.py: 150 images over
127.0.0.1 to 127.0.0.5, 20 ms before each answer, an hour of freshness),
served over HTTPS with a certificate for each address (one site per host),
signed by an authority made for the run with the openssl command. Each browser trusts
exactly the authority of the road it takes, the way a user installs one:
a private NSS database in the browser's own HOME (certutil, "C,,"): the
origin's authority for direct, korvane's own (korvane-ca.pem, made at its
first start) for korvane, squid's for squid-openssl.

- korvane-server: KeepAlive=1, 32 workers (as the starter profile runs it),
  [Https] Intercept=1, the origin's authority as ExtraRootsFile;
- squid-openssl (Debian's package, which conflicts with the squid package
  the other rows use): downloaded with `apt-get download`, unpacked with
  `dpkg -x` into the build folder and run from there with its own
  configuration, state and cache folders: `ssl_bump peek` at step 1, then
  `bump`, certificates minted by its security_file_certgen, the origin's
  authority as its outgoing trust (`tls_outgoing_options cafile=`).

Each round visits direct, korvane and squid-openssl in turn, a new browser
each, a page no cache has seen: the first load, then the second with the
browser's cache emptied. Every wait is bounded; only 127.0.0.0/8 is used.

    python3 bench/tls_pageload.py [--server build/korvane-server] [--rounds 3]
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench  # noqa: E402  (Processes, fill_template, free_port, wait_for_port)
import pageload  # noqa: E402

HOSTS = 5
TARGETS = ("direct", "korvane", "squid-openssl")


def run(*argv, cwd=None):
    subprocess.run(argv, check=True, capture_output=True, cwd=cwd)


def make_authority(d, name):
    """An EC P-256 authority made for the run: name.pem and name.key in d."""
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj", "/CN=bench " + name,
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
        cwd=d)


def make_origin_certificates(d):
    """The page origin's certificates, one per address (origin-<n>.pem naming 127.0.0.<n>, as
    one site per host has), signed by origin-ca."""
    make_authority(d, "origin-ca")
    for h in range(1, HOSTS + 1):
        name = "origin-%d" % h
        run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=127.0.0.%d" % h, cwd=d)
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.%d\nextendedKeyUsage=serverAuth\n" % h)
        run("openssl", "x509", "-req", "-in", name + ".csr", "-CA", "origin-ca.pem", "-CAkey",
            "origin-ca.key", "-CAcreateserial", "-out", name + ".pem", "-days", "1", "-extfile",
            name + ".ext", cwd=d)


def browser_home(parent, authority_pem):
    """A HOME whose NSS database trusts `authority_pem` alone, as Chromium reads it."""
    home = tempfile.mkdtemp(prefix="home-", dir=parent)
    db = "sql:" + os.path.join(home, ".pki", "nssdb")
    os.makedirs(os.path.join(home, ".pki", "nssdb"))
    run("certutil", "-d", db, "-N", "--empty-password")
    run("certutil", "-d", db, "-A", "-t", "C,,", "-n", "bench authority", "-i", authority_pem)
    env = dict(os.environ)
    env["HOME"] = home
    return env


class Run:
    def __init__(self, args):
        self.args = args
        self.procs = bench.Processes()
        self.root = tempfile.mkdtemp(prefix="korvane-tls-pages-")
        os.chmod(self.root, 0o755)  # squid's own user reaches its folder through it
        self.notes = []
        self.figures = {}  # (target, "first"/"second") -> [seconds]
        self.ports = {}    # target -> proxy port (None: direct)
        self.trust = {}    # target -> authority PEM the browser trusts
        self.tag = 0

    def dir(self, *parts):
        path = os.path.join(self.root, *parts)
        os.makedirs(path, exist_ok=True)
        return path

    def start_origin(self):
        d = self.dir("origin")
        make_origin_certificates(d)
        for _ in range(5):  # the port must be free on all five addresses
            port = bench.free_port()
            p = self.procs.start("tls-page-origin", [
                sys.executable, os.path.join(HERE, "pageload.py"), "origin", "--port", str(port),
                "--hosts", str(HOSTS), "--delay-ms", "20", "--tls-cert", os.path.join(d, "origin-{n}.pem"),
                "--tls-key", os.path.join(d, "origin-{n}.key")], os.path.join(d, "stderr.log"))
            if bench.wait_for_port(port, p, 15):
                self.origin_port = port
                self.ports["direct"] = None
                self.trust["direct"] = os.path.join(d, "origin-ca.pem")
                return True
            self.procs.stop(p)
        return False

    def start_korvane(self):
        root = self.dir("korvane")
        self.dir("korvane", "cache")
        port = bench.free_port()
        profile = os.path.join(root, "korvane.ini")
        bench.fill_template("korvane.ini.in", profile, ROOT=root, PORT=port, WORKERS=32, DENY_COUNT=0,
                            DENY_LINES="", KEEPALIVE=1, TUNNEL_PORTS="443;%d;" % self.origin_port,
                            USE_PROXY=0, PROXY_ADDR="", PROXY_PORT=8080)
        with open(profile, "a") as f:
            f.write("[Https]\nIntercept=1\nExtraRootsFile=%s\n" % self.trust["direct"])
        p = self.procs.start("korvane", [self.args.server, "--profile", profile],
                             os.path.join(root, "stderr.log"), stdout=subprocess.DEVNULL)
        authority = os.path.join(root, "korvane-ca.pem")
        if not bench.wait_for_port(port, p, 30) or not os.path.exists(authority):
            self.notes.append("korvane did not start (logs in %s)" % root)
            return
        self.ports["korvane"] = port
        self.trust["korvane"] = authority

    def squid_binary(self):
        """squid-openssl unpacked into the build folder: (sbin/squid, lib dir), or None."""
        top = os.path.join(os.path.abspath(self.args.build), "squid-openssl")
        unpacked = os.path.join(top, "root")
        squid = os.path.join(unpacked, "usr", "sbin", "squid")
        if not os.access(squid, os.X_OK):
            os.makedirs(top, exist_ok=True)
            got = subprocess.run(["apt-get", "download", "squid-openssl"], cwd=top, capture_output=True)
            debs = glob.glob(os.path.join(top, "squid-openssl_*.deb"))
            if got.returncode != 0 or not debs:
                self.notes.append("squid-openssl: apt-get download failed: %s" % got.stderr.decode()[-200:])
                return None
            run("dpkg", "-x", debs[0], unpacked)
        return squid, os.path.join(unpacked, "usr", "lib", "squid")

    def start_squid(self):
        found = self.squid_binary()
        if found is None:
            return
        squid, helpers = found
        root = self.dir("squid-openssl")
        self.dir("squid-openssl", "cache")
        make_authority(root, "squid-ca")
        db = os.path.join(root, "ssl_db")
        run(os.path.join(helpers, "security_file_certgen"), "-c", "-s", db, "-M", "16MB")
        port = bench.free_port()
        conf = os.path.join(root, "squid.conf")
        with open(conf, "w") as f:
            f.write(SQUID_CONF % {"ROOT": root, "PORT": port, "CONNECT_PORT": self.origin_port,
                                  "HELPERS": helpers, "ORIGIN_CA": self.trust["direct"]})
        subprocess.run(["chown", "-R", "proxy:proxy", root], check=False)
        init = subprocess.run([squid, "-N", "-z", "-f", conf], capture_output=True, timeout=60)
        if init.returncode != 0:
            self.notes.append("squid-openssl -z failed: %s" % init.stderr.decode()[-300:])
            return
        if os.path.exists(os.path.join(root, "squid.pid")):
            os.unlink(os.path.join(root, "squid.pid"))
        p = self.procs.start("squid-openssl", [squid, "-N", "-f", conf], os.path.join(root, "stderr.log"))
        if not bench.wait_for_port(port, p, 30):
            self.notes.append("squid-openssl did not start (logs in %s)" % root)
            return
        self.ports["squid-openssl"] = port
        self.trust["squid-openssl"] = os.path.join(root, "squid-ca.pem")

    def load_twice(self, target):
        self.tag += 1
        url = "https://127.0.0.1:%d/page/tls-%d-%d/index.html" % (self.origin_port, os.getpid(), self.tag)
        root = self.dir("chromium")
        env = browser_home(root, self.trust[target])
        try:
            b = pageload.Browser(self.procs, self.args.chromium, os.path.join(root, "stderr.log"), root,
                                 proxy_port=self.ports[target], env=env)
        except (OSError, ValueError) as e:
            self.notes.append("%s: the browser did not start (%s)" % (target, e))
            return
        try:
            for which in ("first", "second"):
                seconds, images = b.load(url, timeout=60)
                if images < pageload.IMAGES:
                    self.notes.append("%s, %s load: %d of %d images arrived" % (target, which, images, pageload.IMAGES))
                    return
                self.figures.setdefault((target, which), []).append(seconds)
                print("https page load, %s, %s: %.3f s" % (target, which, seconds), flush=True)
        except (OSError, ValueError, KeyError) as e:
            self.notes.append("%s load failed: %s" % (target, e))
        finally:
            b.close()
            shutil.rmtree(env["HOME"], ignore_errors=True)

    def main(self):
        missing = [tool for tool in ("openssl", "certutil", self.args.chromium) if shutil.which(tool) is None]
        if missing:
            self.notes.append("not measured: %s missing (make bench-deps)" % ", ".join(missing))
            return
        if not self.start_origin():
            self.notes.append("the HTTPS page origin did not start")
            return
        self.start_korvane()
        if not self.args.no_squid:
            self.start_squid()
        for _ in range(self.args.rounds):
            for target in TARGETS:
                if target in self.ports:
                    self.load_twice(target)

    def report(self):
        med = lambda t, w: statistics.median(self.figures[(t, w)]) if (t, w) in self.figures else None
        for target in TARGETS:
            for which in ("first", "second"):
                v = self.figures.get((target, which))
                if v:
                    print("median https page load, %s, %s: %.3f s (%.3f .. %.3f over %d)" % (
                        target, which, statistics.median(v), min(v), max(v), len(v)))
        for note in self.notes:
            print("note: " + note)
        d1, d2 = med("direct", "first"), med("direct", "second")
        k1, k2 = med("korvane", "first"), med("korvane", "second")
        s1 = med("squid-openssl", "first")
        if d2 and k2:
            print("[%s] https page load, second <= 0.5 x direct's: korvane %.3f s = %.2f x direct's %.3f s" % (
                "met" if k2 <= 0.5 * d2 else "NOT met", k2, k2 / d2, d2))
        if d1 and k1:
            verdict = "n/a" if s1 is None else "met" if k1 <= 1.2 * d1 and k1 < s1 else "NOT met"
            print("[%s] https page load, first <= 1.2 x direct's and ahead of squid-openssl: korvane %.3f s = "
                  "%.2f x direct's %.3f s; squid-openssl %s" % (
                      verdict, k1, k1 / d1, d1, "%.3f s" % s1 if s1 is not None else "not measured"))

    def close(self):
        self.procs.stop_all()
        if not self.args.keep:
            shutil.rmtree(self.root, ignore_errors=True)


SQUID_CONF = """# squid-openssl bumping TLS on 127.0.0.1: peek at the ClientHello, then bump.
http_port 127.0.0.1:%(PORT)s ssl-bump tls-cert=%(ROOT)s/squid-ca.pem tls-key=%(ROOT)s/squid-ca.key generate-host-certificates=on dynamic_cert_mem_cache_size=16MB
sslcrtd_program %(HELPERS)s/security_file_certgen -s %(ROOT)s/ssl_db -M 16MB
sslcrtd_children 8 startup=2 idle=1
acl step1 at_step SslBump1
ssl_bump peek step1
ssl_bump bump all
tls_outgoing_options cafile=%(ORIGIN_CA)s
acl localhost src 127.0.0.1/32
acl bench_tunnel port %(CONNECT_PORT)s
acl CONNECT method CONNECT
# Loopback only: whatever else the browser asks for is refused unresolved.
acl to_loopback dstdom_regex ^127\.0\.0\.[0-9]+$
http_access deny !to_loopback
http_access deny CONNECT !bench_tunnel
http_access allow localhost
http_access deny all
cache_effective_user proxy
pid_filename %(ROOT)s/squid.pid
cache_dir ufs %(ROOT)s/cache 1024 16 256
cache_mem 64 MB
maximum_object_size 256 MB
maximum_object_size_in_memory 512 KB
access_log %(ROOT)s/access.log
cache_log %(ROOT)s/cache.log
cache_store_log none
coredump_dir %(ROOT)s
netdb_filename none
shutdown_lifetime 1 seconds
refresh_pattern . 0 20%% 4320
client_persistent_connections on
server_persistent_connections on
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--server", default="build/korvane-server")
    ap.add_argument("--build", default="build-bench", help="where squid-openssl is unpacked")
    ap.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-squid", action="store_true")
    ap.add_argument("--keep", action="store_true", help="keep the temporary folder (logs)")
    args = ap.parse_args()
    r = Run(args)
    try:
        r.main()
        r.report()
    finally:
        r.close()


if __name__ == "__main__":
    main()
