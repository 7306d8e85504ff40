# Everyday words over the CMake presets. `make test` is what CI runs.
PRESET ?= debug
BUILD := build/$(PRESET)

.PHONY: bootstrap configure build test test-cpp test-frontend run bench clean

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET)

test-cpp: build
	@ctest --preset $(PRESET)

test-frontend: bootstrap
	@if [ -f frontend/package.json ]; then cd frontend && npm test; fi

test: test-cpp test-frontend

run: build
	@scripts/run $(BUILD)

bench: $(patsubst bench/%.sh,bench-%,$(wildcard bench/*.sh))

bench-%: 
	@$(MAKE) --no-print-directory PRESET=release build
	@bench/$*.sh build/release

clean:
	rm -rf build
