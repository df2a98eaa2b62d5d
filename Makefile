# make run   : install what is missing, build, start Vantrel (window with a display, headless otherwise)
# make test  : install what is missing, build, run every test
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
# CI: no debug info keeps the cold build short on two cores (VANTREL_UNITY=ON is there to try)
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=Release
endif

.PHONY: all deps configure build run test test-asan bench clean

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

test-asan:
	@$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DVANTREL_ASAN=ON -DCMAKE_BUILD_TYPE=Debug -DVANTREL_BENCH=OFF"

bench: build
	@bash scripts/run-bench $(BUILD)

clean:
	rm -rf $(BUILD) build-asan
