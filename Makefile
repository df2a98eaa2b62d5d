# make run   : install what is missing, build, start Vantrel (window with a display, headless otherwise)
# make test  : install what is missing, build, run every test
# make test-asan / test-tsan / fuzz : the sanitizer runs and the parser fuzzing (before a release)
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
# CI: no debug info and unity batches keep the cold build short on two cores (unity batches
# compile each shared header once per batch: about half the compile work of a cold build).
# CI checks behaviour, not speed: the program compiles at -O1 there (a quarter less compile
# time than -O3) and the benchmarks are left out (`make bench` builds and runs them in an
# optimised build, RelWithDebInfo at -O2). lld links the test executables in a fifth of
# the default linker's time.
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release -DVANTREL_UNITY=ON -DVANTREL_BENCH=OFF \
  '-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG' -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld \
  -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
endif

.PHONY: all deps configure build run test test-asan test-tsan fuzz bench clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/vantrel $(ARGS)

test: build
	@bash scripts/run-tests $(BUILD)

# Sanitizer reports of third-party libraries are suppressed in scripts/sanitizers/, each with
# its reason; reports in our code fail the test.
SAN_DIR := $(CURDIR)/scripts/sanitizers
test-asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVANTREL_ASAN=ON -DCMAKE_BUILD_TYPE=Debug -DVANTREL_BENCH=OFF"

# ThreadSanitizer over the unit and integration tests (no window, GTK or WebKit in them).
# Tests that run a tool as another user fork while the process's own threads (the forker
# and the reaper of child processes) live, and the child starts threads: die_after_fork=0
# lets such a child run on.
test-tsan:
	@$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DVANTREL_TSAN=ON -DCMAKE_BUILD_TYPE=Debug -DVANTREL_BENCH=OFF"
	@TSAN_OPTIONS="suppressions=$(SAN_DIR)/tsan.supp:second_deadlock_stack=1:die_after_fork=0:$(TSAN_OPTIONS)" \
	  LABEL='^(unit|integration)$$' bash scripts/run-tests build-tsan

# libFuzzer harnesses of tests/fuzz, FUZZ_SECONDS each (default 60); FUZZ=<name> picks one,
# FUZZ_WORKERS=N runs N processes per harness, FUZZ_RUNS=R stops each after R executions.
fuzz: deps
	@bash scripts/run-fuzz build-fuzz

bench: build
	@bash scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
