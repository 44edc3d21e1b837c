# Desktop program: `make screenshot` writes PNGs of the main window with log
# lines, the open tray menu and the about box into $(BUILD)/screenshots/, under
# a virtual display with a tray host.
DEB_PACKAGES += xvfb trayer imagemagick x11-utils python3
.PHONY: screenshot screenshot-shell

screenshot: screenshot-shell

screenshot-shell: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target korvane korvane-shell-screenshots -j $(JOBS)
	sh tests/shell/screenshot.sh $(BUILD)
