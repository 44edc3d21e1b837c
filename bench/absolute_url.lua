-- wrk script: every request carries the absolute URL (the form a browser
-- sends to its proxy) and "Connection: close", so each one is a fresh
-- connection; with BENCH_KEEPALIVE=1 the field is left out, and wrk keeps
-- each connection for further requests until the peer says close (or
-- closes), then opens a new one. BENCH_TARGET is the URL or path to send; every "{n}" in it
-- becomes "<thread>-<sequence>", which gives each request a URL no cache has
-- seen. BENCH_HOST is the Host field. The summary goes to stdout as one
-- key=value line for bench.py.

local threads = {}
local counter = 0
local target = os.getenv("BENCH_TARGET") or "/"
local host = os.getenv("BENCH_HOST") or "127.0.0.1"
local keepalive = os.getenv("BENCH_KEEPALIVE") == "1"

function setup(thread)
  thread:set("tid", #threads + 1)
  table.insert(threads, thread)
end

function init(args)
  wrk.headers["Host"] = host
  if not keepalive then
    wrk.headers["Connection"] = "close"
  end
  wrk.headers["User-Agent"] = "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0"
  wrk.headers["Accept"] = "*/*"
end

local fixed = not string.find(target, "{n}", 1, true)

request = function()
  if fixed then
    return wrk.format("GET", target)
  end
  counter = counter + 1
  local path = string.gsub(target, "{n}", tid .. "-" .. counter)
  return wrk.format("GET", path)
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "wrk requests=%d duration_us=%d connect_err=%d read_err=%d write_err=%d status_err=%d timeout_err=%d p50_us=%d p99_us=%d\n",
    summary.requests, summary.duration, e.connect, e.read, e.write, e.status, e.timeout,
    latency:percentile(50), latency:percentile(99)))
end
