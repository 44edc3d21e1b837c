#!/usr/bin/env python3
"""Side-by-side runs of a few bench rows: two or more korvane-server binaries (and peers), interleaved.

Uses bench.py's own origin, profiles, clients and measurements; each binary
runs as two instances (KeepAlive=0 for the fresh-connection rows, KeepAlive=1
for the keep-alive rows). Every round visits the targets in turn, the order
reversed every other round, so slow drifts of the machine fall on all of them
alike. Prints each sample as it is taken, then the medians with the samples,
and beside each row the CPU time the target's threads used per request (per
transfer for the bulk rows), from /proc.

    python3 bench/ab_rows.py --build build-bench --bin before=/tmp/korvane-before \\
        --bin after=build-bench/korvane-server --rows ka_lat_miss,rps_miss --rounds 5 --direct

Only 127.0.0.1 is contacted; every process it starts is stopped on exit.
"""

import argparse
import os
import signal
import statistics
import sys
import time

import bench as B

ROWS = {
    # row: (path of the request, with {tag}; keep-alive instance; kind)
    "lat_miss": ("/m/{tag}/{n}-" + B.SMALL, False, "latency"),
    "lat_miss_k1": ("/m/{tag}/{n}-" + B.SMALL, True, "latency-fresh"),
    "lat_ns": ("/ns/" + B.SMALL, False, "latency"),
    "lat_hit": ("/" + B.SMALL, False, "latency"),
    "ka_lat_hit": ("/" + B.SMALL, True, "latency"),
    "rps_hit": ("/" + B.SMALL, False, "throughput"),
    "ka_rps_hit": ("/" + B.SMALL, True, "throughput"),
    "ka_lat_miss": ("/m/{tag}/{n}-" + B.SMALL, True, "latency"),
    "ka_lat_ns": ("/ns/" + B.SMALL, True, "latency"),
    "rps_miss": ("/m/{tag}/{n}-" + B.SMALL, False, "throughput"),
    "ka_rps_miss": ("/m/{tag}/{n}-" + B.SMALL, True, "throughput"),
    "bulk_store": ("/m/{tag}/{n}-" + B.BIG, False, "bulk"),
    "bulk_nostore": ("/ns/" + B.BIG, False, "bulk"),
    "tun_bulk": ("/" + B.BIG, False, "tunnel"),
}


def thread_cpu_seconds(t):
    """CPU time (user + system) of every thread of t's process tree."""
    if t.proc is None:
        return 0.0
    ticks = 0
    for pid in B.tree_pids(t.proc.pid):
        try:
            for tid in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                ticks += int(fields[11]) + int(fields[12])
        except OSError:
            continue
    return ticks / os.sysconf("SC_CLK_TCK")


def measure(bn, a, row, t):
    """One sample of `row` through t: (value, CPU seconds per request)."""
    path, _, kind = ROWS[row]
    path = path.replace("{tag}", bn.fresh_tag())
    bn.results = {}
    before = thread_cpu_seconds(t)
    if kind.startswith("latency"):
        bn.measure_latency(t, "x", path, B.FILE_SIZES[B.SMALL], keepalive=row.startswith("ka_"))
    elif kind == "throughput":
        bn.measure_throughput(t, "x", path, keepalive=row.startswith("ka_"))
    elif kind == "bulk":
        bn.measure_bulk(t, "x", path, 3)
    else:
        bn.measure_bulk(t, "x", path, 3, tunnel=t.proxied)
    values = [v for (metric, _), v in bn.results.items() if metric in ("x", "x.median")]
    value = values[0][0] if values else None
    used = thread_cpu_seconds(t) - before
    if kind.startswith("latency"):
        count = a.requests + 20
    elif kind == "throughput":
        count = value * a.seconds if value else 0
    else:
        count = 3
    return value, (used / count if count else 0.0)


def start_targets(bn, a):
    targets = {}
    names = []
    for spec in a.bin:
        name, path = spec.split("=", 1)
        bn.server = path
        for keepalive in (0, 1):
            port, p = bn.start_korvane("%s-ka%d" % (name, keepalive), keepalive=keepalive)
            t = B.Target("%s-ka%d" % (name, keepalive), port, p, True, column=name)
            if not (B.wait_for_port(port, p, 30) and bn.check_target(t)):
                raise SystemExit("%s did not start or relay" % t.name)
            targets[(name, keepalive)] = t
        names.append(name)
    starters = {"tinyproxy": bn.start_tinyproxy, "squid": bn.start_squid,
                "trafficserver": bn.start_trafficserver}
    for peer in [p for p in a.peers.split(",") if p]:
        port, p = starters[peer]()
        t = B.Target(peer, port, p, True)
        deadline = time.monotonic() + 30
        ok = p is not None and B.wait_for_port(port, p, 60)
        while ok and not bn.check_target(t):
            if time.monotonic() > deadline:
                ok = False
            time.sleep(0.5)
        if not ok:
            raise SystemExit("%s did not start or relay" % peer)
        targets[(peer, 0)] = targets[(peer, 1)] = t
        names.append(peer)
    return targets, names


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", required=True, help="build directory with fresh_get")
    ap.add_argument("--bin", action="append", required=True, help="NAME=PATH of a korvane-server (repeatable)")
    ap.add_argument("--rows", default="lat_miss,ka_lat_miss,rps_miss,ka_rps_miss,bulk_store,tun_bulk",
                    help="comma-separated, of: " + ", ".join(ROWS))
    ap.add_argument("--peers", default="", help="comma-separated peers to measure too: tinyproxy,squid,trafficserver")
    ap.add_argument("--direct", action="store_true", help="measure the origin without a proxy too")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=5, help="length of each wrk run")
    ap.add_argument("--requests", type=int, default=500, help="requests per latency sample")
    ap.add_argument("--tmp", default=None, help="where the temporary folder goes")
    a = ap.parse_args()
    rows = [r for r in a.rows.split(",") if r]
    for r in rows:
        if r not in ROWS:
            raise SystemExit("unknown row %s" % r)
    args = argparse.Namespace(build=a.build, server=None, rounds=1, seconds=a.seconds, clients=8,
                              requests=a.requests, workers=8, page_workers=32, copies=0, alternations=0,
                              growth=False, pageload=False, idle=0, tls=False, skip=[], tmp=a.tmp, keep=False,
                              keep_view=False, out=None)
    bn = B.Bench(args)

    def on_signal(signum, frame):
        bn.close()
        sys.exit(128 + signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    try:
        bn.make_files()
        bn.start_origin()
        targets, names = start_targets(bn, a)
        samples = {}
        for r in range(a.rounds):
            order = names if r % 2 == 0 else list(reversed(names))
            print("round %d, load average %s" % (r + 1, B.read_loadavg()), flush=True)
            for row in rows:
                keepalive = 1 if ROWS[row][1] else 0
                visit = ([("direct", bn.direct())] if a.direct else []) + [(n, targets[(n, keepalive)]) for n in order]
                for who, t in visit:
                    value, cpu = measure(bn, a, row, t)
                    samples.setdefault((row, who), []).append((value, cpu))
                    print("  %-12s %-14s %-10s cpu %.1f us" % (row, who, value, cpu * 1e6), flush=True)
        print("medians (load average at the end %s):" % (B.read_loadavg(),))
        for row in rows:
            for who in (["direct"] if a.direct else []) + names:
                got = samples.get((row, who), [])
                values = [v for v, _ in got if v is not None]
                cpus = [c for v, c in got if v is not None]
                if not values:
                    print("%-12s %-14s no result" % (row, who))
                    continue
                print("%-12s %-14s %-10.4g %s  cpu %.1f us" % (
                    row, who, statistics.median(values), [round(v, 3) for v in values],
                    statistics.median(cpus) * 1e6))
    finally:
        bn.close()


if __name__ == "__main__":
    main()
