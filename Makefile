# Velmora: `make run` builds and starts the launcher; `make test` builds and runs every test;
# `make windows` cross-builds the Windows programs into build-windows/.
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: run test build deps test-deps windows windows-deps clean

deps:
	tools/install-deps.sh

test-deps:
	tools/install-deps.sh --test

# A development build: it carries no publisher key, so it says so and installs unsigned updates.
build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF \
	  -DVELMORA_ALLOW_UNSIGNED_UPDATES=ON
	cmake --build $(BUILD_DIR) -j$(JOBS) --target velmora

run: build
	tools/with-display.sh $(BUILD_DIR)/velmora

test: test-deps
	tools/run-tests.sh

windows-deps:
	tools/install-windows-deps.sh

windows: windows-deps
	tools/windows/build.sh build-windows

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz build-windows
