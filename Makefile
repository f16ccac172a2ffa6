# make        build the modules into build/octave
# make test   build, then run every test (unit tests and the Octave host tests)
BUILD ?= build
JOBS ?= $(shell nproc)

BUILD_PACKAGES := cmake g++ make octave octave-dev
TEST_PACKAGES := libgtest-dev

.PHONY: all build test deps test-deps clean

all: build

deps:
	@tools/ensure-packages.sh $(BUILD_PACKAGES) $(TEST_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
