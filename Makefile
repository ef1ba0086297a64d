# Velmora: `make run` builds and starts the launcher; `make test` builds and runs every test;
# `make demo` shows the update road from one version to the next (build-demo/);
# `make windows` cross-builds the Windows release into build-windows/dist/ (VELMORA_VERSION,
# VELMORA_UPDATE_BASE_URL and VELMORA_UPDATE_PUBLIC_KEYS given on the command line).
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: run test demo build deps test-deps demo-deps windows windows-deps clean

deps:
	tools/install-deps.sh

test-deps:
	tools/install-deps.sh --test

demo-deps:
	tools/install-deps.sh --demo

# A development build: it carries no publisher key, so it says so and installs unsigned updates.
build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_BUILD_TESTS=OFF \
	  -DVELMORA_TEST_BUILD=OFF -DVELMORA_ALLOW_UNSIGNED_UPDATES=ON
	cmake --build $(BUILD_DIR) -j$(JOBS) --target velmora

run: build
	tools/with-display.sh $(BUILD_DIR)/velmora

test: test-deps
	tools/run-tests.sh

demo: demo-deps
	tools/demo.py --jobs $(JOBS)

windows-deps:
	tools/install-windows-deps.sh

windows: windows-deps
	tools/windows/build.sh --release build-windows

clean:
	rm -rf $(BUILD_DIR) build-asan build-tsan build-fuzz build-windows build-demo
