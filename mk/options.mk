# Options sheet: `make screenshot` also writes a PNG of each options page (and
# of the sheet's small dialogs) into $(BUILD)/screenshots/, drawn offscreen.
.PHONY: screenshot screenshot-options

screenshot: screenshot-options

screenshot-options: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target korvane-options-screenshots -j $(JOBS)
	@runtime=$$(mktemp -d); \
	QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$$runtime $(BUILD)/korvane-options-screenshots $(BUILD)/screenshots; \
	status=$$?; rm -rf $$runtime; exit $$status
