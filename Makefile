# The two commands that matter: `make run` and `make test`. Both install what they need first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench bench-quick fuzz clean

deps:
	@scripts/install-deps

configure: deps
	@mkdir -p $(BUILD)
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) > $(BUILD)/configure.log || (cat $(BUILD)/configure.log; exit 1)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/bin/quillmere-companion

# Every suite (native unit and integration, the page, the window, end to end) is registered with
# CTest; then the native suites once more under the sanitizers, and each fuzz target for 30 s.
test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 900
	@JOBS=$(JOBS) scripts/sanitize all
	@JOBS=$(JOBS) scripts/fuzz 30

bench: build
	@bench/run $(BUILD)
bench-quick: build
	@bench/run --quick $(BUILD)

fuzz:
	@scripts/fuzz

clean:
	rm -rf $(BUILD)
