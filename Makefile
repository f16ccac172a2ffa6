# make        build the modules into build/octave
# make test   build, then run every test: the unit tests and the Octave host
#             tests, then the unit tests again under AddressSanitizer and UBSan
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)

BUILD_PACKAGES := cmake g++ make octave octave-dev
TEST_PACKAGES := libgtest-dev

.PHONY: all build test test-host test-sanitize deps clean

all: build

deps:
	@tools/ensure-packages.sh $(BUILD_PACKAGES) $(TEST_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: test-host test-sanitize

test-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Unit tests on the stand-in host only: the real host is not built with the
# sanitizers' runtime.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCUBETOOLS_OCTAVE_MODULES=OFF -DCUBETOOLS_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
