# The top Makefile includes this before its own first target: keep `all` the default.
.DEFAULT_GOAL := all

# make fuzz: builds the parsers' fuzz targets with clang's libFuzzer and
# AddressSanitizer and runs each for FUZZ_SECONDS over a copy of its corpus.
# New crash inputs land in tests/fuzz/corpus/<target>/ (keep them: the
# replay tests of `make test` run them ever after).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS  = header_end parse read_header url http_date cache_rules body_framing content_range client_hello
FUZZ_PACKAGES = clang libclang-rt-14-dev

.PHONY: fuzz fuzz-deps fuzz-build

fuzz-deps:
	@$(MAKE) --no-print-directory deps DEB_PACKAGES="$(DEB_PACKAGES) $(FUZZ_PACKAGES)"

fuzz-build: fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DKORVANE_BUILD_SHELL=OFF -DKORVANE_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@failed=""; for t in $(FUZZ_TARGETS); do \
	  work=$(FUZZ_BUILD)/fuzz-corpus/$$t; mkdir -p $$work; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=tests/fuzz/corpus/$$t/ \
	    $$work tests/fuzz/corpus/$$t || failed="$$failed $$t"; \
	done; \
	if [ -n "$$failed" ]; then echo "fuzz findings in:$$failed (inputs saved under tests/fuzz/corpus/)"; exit 1; fi
