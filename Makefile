# make run:  installs what the program needs, builds it, starts it (needs a
#            graphical session).
# make demo: the same, beside a fake Zelk server, in folders of its own.
# make test: installs the test tools too, builds everything, runs every test.
# make unit: the C++ unit tests only.
# Each installs only what is missing and is safe to run again.
BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
CONFIGURE := cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The program alone: without the tests, unless this build folder has them already.
SANS_TESTS = $$(grep -qs '^ZELK_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || echo -DZELK_TESTS=OFF)

.PHONY: all setup build build-tests run demo test unit bench clean

all: build

setup:
	bash scripts/setup test

build:
	bash scripts/setup program
	$(CONFIGURE) $(SANS_TESTS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target zelk-widget

build-tests:
	bash scripts/setup test
	$(CONFIGURE) -DZELK_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/zelk-widget

demo:
	bash scripts/setup demo
	$(CONFIGURE) $(SANS_TESTS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target zelk-widget
	BUILD=$(BUILD) bash scripts/demo

test: build-tests
	bash scripts/run-tests

# The unit tests' own program, in a network namespace of its own (only its
# loopback), with neither the display nor the session bus of the caller.
unit:
	bash scripts/setup unit
	$(CONFIGURE) -DZELK_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target unit_tests
	@unshare --net true 2>/dev/null || { echo "make unit: the unit tests run in a network namespace of their own (unshare --net); none can be made here"; exit 1; }
	env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS unshare --net sh -c 'ip link set lo up && exec ./$(BUILD)/unit_tests --gtest_brief=1'

bench: build-tests
	cmake --build $(BUILD) -j$(JOBS) --target benchmarks
	bash scripts/run-benchmarks

clean:
	rm -rf $(BUILD)
