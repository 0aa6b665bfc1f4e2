# make run: installs what is missing, builds, starts the client.
# make test: installs, builds, runs every test.
# make unit: installs, builds, runs the C++ unit tests.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup build run test unit bench clean

all: build

setup:
	bash scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/zelk-widget

test: build
	bash scripts/run-tests

# The C++ unit tests alone (no display needed).
unit: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 300

bench: build
	cmake --build $(BUILD) -j$(JOBS) --target benchmarks
	bash scripts/run-benchmarks

clean:
	rm -rf $(BUILD)
