# make bench: korvane-server measured on loopback beside a direct connection,
# tinyproxy, squid and trafficserver, with fresh and keep-alive clients, a
# chain of two proxies, tunnels and page loads in headless Chromium
# (bench/bench.py, bench/README.md).
# make bench-micro: the microbenchmarks of the hot paths (bench/micro).
# Neither is part of make test.

BENCH_BUILD  ?= build-bench
BENCH_ROUNDS ?= 3
BENCH_ARGS   ?=

# Debian packages the benchmark needs, on top of the build's own.
BENCH_DEB_PACKAGES = nginx-light tinyproxy squid trafficserver wrk python3 libbenchmark-dev chromium \
                     libnss3-tools

.PHONY: bench bench-deps bench-build bench-micro

bench-deps: deps
	@missing=""; for p in $(BENCH_DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "Missing packages. Install them with:"; \
	    echo "  sudo apt-get install -y --no-install-recommends$$missing"; exit 1; \
	  fi; \
	  echo "Installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

$(BENCH_BUILD)/build.ninja:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_BUILD_BENCH=ON -DKORVANE_BUILD_SHELL=OFF

$(BENCH_BUILD)/fresh_get: bench/fresh_get.cpp
	@mkdir -p $(BENCH_BUILD)
	g++ -std=c++20 -O2 -Wall -Wextra -o $@ $<

bench-build: bench-deps $(BENCH_BUILD)/build.ninja $(BENCH_BUILD)/fresh_get
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target korvane-server

# The run must be root: the peers drop privileges to their own users, and peak
# RSS is reset between phases through /proc/<pid>/clear_refs.
bench: bench-build
	python3 bench/bench.py --build $(BENCH_BUILD) --rounds $(BENCH_ROUNDS) --out $(BENCH_BUILD)/bench-table.md $(BENCH_ARGS)

bench-micro: bench-deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target korvane_micro
	$(BENCH_BUILD)/bench/micro/korvane_micro --benchmark_min_time=0.2
