# Desktop program: `make screenshot` writes PNGs of the main window with log
# lines, the open tray menu, the about box and a minimise-to-tray sequence, in
# Japanese and in English, into $(BUILD)/screenshots/, under a virtual display
# with openbox as the window manager and trayer as the tray host. It fails
# when minimising leaves anything of the window on the screen.
SCREENSHOT_PACKAGES = xvfb openbox trayer x11-xserver-utils imagemagick x11-utils python3
.PHONY: screenshot screenshot-shell screenshot-deps

# The virtual display and its tray host are only for pictures, not for make test.
screenshot-deps:
	@$(MAKE) --no-print-directory deps DEB_PACKAGES="$(DEB_PACKAGES) $(SCREENSHOT_PACKAGES)"

screenshot: screenshot-shell

screenshot-shell: screenshot-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target korvane korvane-shell-screenshots -j $(JOBS)
	sh tests/shell/screenshot.sh $(BUILD)
