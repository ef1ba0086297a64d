# Velmora: `make run` builds and starts the launcher; `make test` builds and runs every test.
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: run test build deps test-deps clean

deps:
	tools/install-deps.sh

test-deps:
	tools/install-deps.sh --test

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) -j$(JOBS) --target velmora

run: build
	tools/with-display.sh $(BUILD_DIR)/velmora

test: test-deps
	tools/run-tests.sh

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz
