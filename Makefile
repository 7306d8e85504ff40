# Everyday words over the CMake presets. `make test` is what CI runs.
PRESET ?= debug
BUILD := build/$(PRESET)

.PHONY: bootstrap configure build test test-cpp test-frontend test-windows package package-windows lint lint-format run bench clean

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test-cpp: build
	@ctest --preset $(PRESET)

# The browser tests run the page against this build's web program and fake server.
test-frontend: build
	@if [ -f frontend/package.json ]; then cd frontend && npm test && KIVREL_BUILD_DIR=$(CURDIR)/$(BUILD) npm run e2e; fi

test: test-cpp test-frontend

# The Windows build (MinGW) and its suites under Wine, with a wineserver kept
# alive for the run, then the browser-mode program's smoke test. Dependencies are cross-built once per machine into the
# cache that scripts/windows-deps names.
WINE_RUN := scripts/wine-run $(CURDIR)/build/windows/wine

test-windows:
	@scripts/windows-deps
	@cmake --preset windows >/dev/null
	@$(WINE_RUN) --start
	@# The tray suites last, with no server kept alive: the kept one's desktop
	@# was started without a display, and no window can be made on it. They
	@# start Wine themselves under a display of their own.
	@cmake --build --preset windows && ctest --preset windows -LE tray && $(WINE_RUN) --stop && \
	  ctest --preset windows -L tray && scripts/windows-smoke; \
	  rc=$$?; $(WINE_RUN) --stop; exit $$rc

# The Debian package, build/release/vorminthal-kivrel_<version>_amd64.deb,
# checked with lintian and appstreamcli.
package: bootstrap
	@scripts/package-deb

# The Windows installer, build/windows/vorminthal-kivrel-<version>-x64.msi.
package-windows:
	@scripts/windows-deps
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows --target vorminthal-kivrel-msi

# clang-format check and clang-tidy over src/; any finding fails.
# `make lint LINT_REPORT=1` counts the findings per folder instead.
lint: configure
	@LINT_REPORT=$(LINT_REPORT) scripts/lint $(BUILD)

# The clang-format half of the lint alone: quick, and needs no build.
lint-format: bootstrap
	@LINT_FORMAT_ONLY=1 scripts/lint $(BUILD)

run: build
	@scripts/run $(BUILD)

bench: $(patsubst bench/%.sh,bench-%,$(wildcard bench/*.sh))

bench-%: 
	@$(MAKE) --no-print-directory PRESET=release build
	@bench/$*.sh build/release

clean:
	rm -rf build
