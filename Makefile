# make run   — install what is missing, build, start the app
# make test  — install what is missing, build, run every test
# make build — build only
# make lint  — clang-tidy on the C++ files changed against main
# make fuzz  — fuzz the agent stream parser for FUZZ_SECONDS (default 600) under sanitizers
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test bench lint fuzz clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j$(JOBS)

run: build
	@bash scripts/run.sh $(BUILD_DIR)

test: build
	@bash scripts/test.sh $(BUILD_DIR)

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

lint:
	@bash scripts/setup.sh --lint
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@JOBS=$(JOBS) bash scripts/lint.sh $(BUILD_DIR)

fuzz: setup
	@bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD_DIR)
