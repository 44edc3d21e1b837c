# Korvane: make run | make test | make serve | make deps | make build | make test-asan
#          make install [PREFIX=/usr/local] [DESTDIR=...] | make package
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
PROFILE    ?= $(BUILD)/korvane.ini
CACHE_DIR  ?= $(BUILD)/cache
PREFIX     ?= /usr/local

# Debian packages the build, the tests and the desktop program need.
DEB_PACKAGES = g++ cmake ninja-build make libgtest-dev libgmock-dev curl libssl-dev \
               libsqlite3-dev zlib1g-dev \
               qt6-base-dev libxkbcommon-dev fonts-noto-cjk \
               qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools \
               desktop-file-utils appstream lld logrotate

.PHONY: all deps build test test-unit test-asan run serve install package clean

# Further targets (fuzz, screenshot, bench) and the packages they add live in mk/*.mk.
-include mk/*.mk

all: build

# Installs what is missing (as root), or prints the one line that would.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" != 0 ]; then \
	    echo "Missing packages. Install them with:"; \
	    echo "  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	  echo "Installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every test of the normal build, then the same tests once more under the
# sanitizers, so memory faults fail too.
test: build
	$(MAKE) --no-print-directory test-unit
	$(MAKE) --no-print-directory test-asan

test-unit:
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every test, the desktop program's included, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_SHELL=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# A first run finds a profile whose cache directory exists, so it caches at
# once; every other key keeps its default. An existing profile is never touched.
$(PROFILE): | build
	@$(BUILD)/korvane-server --profile $(PROFILE) --init-profile $(CACHE_DIR)

# The headless proxy in this terminal; Ctrl-C stops it and saves the profile.
serve: build $(PROFILE)
	@exec $(BUILD)/korvane-server --profile $(PROFILE)

# The desktop program when there is a display and it was built, else the
# headless one.
run: build $(PROFILE)
	@if { [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; } && [ -x $(BUILD)/korvane ]; then \
	  exec $(BUILD)/korvane; else exec $(BUILD)/korvane-server --profile $(PROFILE); fi

# The programs, menu entry, icons, metainfo, man pages, user unit and example
# profile under PREFIX; DESTDIR (when given) is put in front of every path.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# build/korvane_<version>_<arch>.deb, installed under /usr.
package: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/korvane_*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
