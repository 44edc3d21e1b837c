# Options sheet: `make screenshot` also writes a PNG of each options page (and
# of the sheet's small dialogs) into $(BUILD)/screenshots/, drawn offscreen, in
# Japanese and in English (names ending in -en).
.PHONY: screenshot screenshot-options

screenshot: screenshot-options

screenshot-options: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target korvane-options-screenshots -j $(JOBS)
	@runtime=$$(mktemp -d); \
	status=0; for lang in ja en; do \
	  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$$runtime $(BUILD)/korvane-options-screenshots $(BUILD)/screenshots $$lang || status=1; \
	done; rm -rf $$runtime; exit $$status
