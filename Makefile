# make demo   build, then register a synthetic pair of volumes (the main job)
# make        build the modules into build/octave
# make register FIXED=a.nii.gz MOVING=b.nii.gz OUT=prefix [INVERSE=1] [MEASURE=mi] [FORMAT=mha]
#             register two image files (NIfTI, MetaImage, NRRD, or a DICOM
#             series: a folder, or one of its files) in world space, writing
#             prefix_registered.nii.gz, prefix_displacement.nii.gz (a vector
#             field), prefix_affine.txt and, asked for, prefix_inverse.nii.gz
#             (FORMAT=mha: .mha files)
# make cohort PAIRS=pairs.tsv OUT=folder [JOBS=n] [CLUSTER=slurm [GROUP=n]]
#             register every pair of a table (name, fixed, moving[, measure]),
#             each in an Octave process of its own, side by side or as Slurm
#             jobs (GROUP=n: n pairs one after another a job; by default as
#             many as keep the partition's CPUs busy), resumable: OUT/NAME/
#             as make register writes a folder, plus qc.png; OUT/cohort.tsv
#             and OUT/report.html
# make template IMAGES=images.txt OUT=folder [ROUNDS=n] [CLUSTER=slurm]
#             a population template of the images listed, one a line:
#             OUT/template.nii.gz, OUT/roundK/ each round's cohort
# make test   build, then run every test: the unit tests and the Octave host
#             tests; then, built with clang under AddressSanitizer (leaks
#             included) and UBSan, the unit tests and the fuzz corpus; then
#             the unit tests under ThreadSanitizer
# make fuzz   fuzz each module for FUZZ_SECONDS (default 600)
# make package  the Octave package tarball, build/cubetools-<version>.tar.gz
# make soak   call each module 10^5 times in one Octave process
# make memcheck  the Octave host tests under valgrind
# make bench  the kernel benchmarks, the Octave host benchmarks (the
#             prefilter and the halving against their Octave code too), the
#             registration evaluation at 64^3, 128^3 and 256^3 beside
#             plastimatch's and elastix's, and a real brain registered
#             beside elastix at 2 mm and 1 mm, and pairs of NIfTI files as
#             users have them (other grids, orientations, header origins,
#             intensity scales) beside elastix, and the validation family
#             (warps, motions, voxel sizes, two contrasts) beside elastix's
#             standard and finer settings, and a study's 20 pairs through
#             make cohort beside elastix's standard registration with the
#             same parallelism, and the cohort's overhead locally and on a
#             Slurm cluster of its own (as root)
# make check-builds  unit tests and golden bits with g++ and clang at -O0,
#             -O3 and -march=native, for arm64 under qemu-user and for
#             Windows (MinGW-w64) under wine, the x87 at 53 bits too
# make pristine-check  README's two commands in pristine Debian 12 and 13
#             roots made with debootstrap (as root)
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 600

# Names that Debian 12 and 13 both have. Octave's default font is only a
# recommendation of octave-common, and packages come without recommends.
BUILD_PACKAGES := cmake g++ make octave octave-dev libgtest-dev zlib1g-dev
DEMO_PACKAGES := gnuplot-nox ghostscript fonts-dejavu-core fonts-freefont-otf mricron-data
SANITIZE_PACKAGES := clang libclang-rt-dev
# The cohort's engine and cluster; accounting (slurmdbd, mariadb-server) and
# the report's browser only for the tests.
COHORT_PACKAGES := snakemake slurm-client munge
COHORT_TEST_PACKAGES := snakemake slurmctld slurmd slurm-client munge slurmdbd mariadb-server chromium
CROSS_PACKAGES := clang g++-aarch64-linux-gnu qemu-user googletest g++-mingw-w64-x86-64-posix wine wine64 libmpfr-dev

# What each command installs, in one install step: the build's packages and
# what the command adds (prerequisites inherit and extend the list).
DEPS = $(BUILD_PACKAGES)
demo: DEPS += $(DEMO_PACKAGES)
test: DEPS += $(SANITIZE_PACKAGES)
test-host: DEPS += $(DEMO_PACKAGES) libmpfr-dev python3-scipy python3-nibabel nifti-bin plastimatch octave-dicom python3-pydicom libgdcm-tools $(COHORT_TEST_PACKAGES)
cohort template: DEPS += $(COHORT_PACKAGES)
sanitize-build tsan-build: DEPS += $(SANITIZE_PACKAGES) libmpfr-dev
check-builds: DEPS += $(CROSS_PACKAGES)
bench: DEPS += libbenchmark-dev plastimatch elastix time mricron-data python3-nibabel python3-numpy python3-scipy $(COHORT_PACKAGES) slurmctld slurmd
memcheck: DEPS += valgrind
register: DEPS += octave-dicom

.PHONY: all demo build register cohort template package bench check-builds pristine-check test test-host test-sanitize sanitize-build test-tsan tsan-build fuzz soak memcheck deps clean

all: build

deps:
	@tools/ensure-packages.sh $(DEPS)

demo: build
	mkdir -p $(BUILD)/demo
	octave-cli --no-history --norc --quiet --eval \
	  "addpath('$(BUILD)/octave'); addpath('registration'); addpath('nifti'); addpath('dicom'); addpath('metaimage'); addpath('nrrd'); addpath('images'); addpath('safewrite'); addpath('demo'); register_demo('picture', '$(BUILD)/demo/registration.png');"

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: test-host test-sanitize test-tsan

test-host: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# On the stand-in host only: the real host is not built with the sanitizers'
# runtime.
# At -O1, as the sanitizers' own documents advise: a fifth less to compile
# than -O2 for the largest sources.
sanitize-build: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
	  -DCMAKE_CXX_COMPILER=clang++ \
	  -DCUBETOOLS_OCTAVE_MODULES=OFF -DCUBETOOLS_SANITIZE=ON -DCUBETOOLS_FUZZ=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

# roundedPow's and roundedLog's comparisons with MPFR, and the longest
# exhaustive comparisons, on a tenth of their cases under the sanitizers
# (the same paths; test-host runs them whole).
test-sanitize: sanitize-build
	CUBETOOLS_MPFR_SHARE=10 CUBETOOLS_TEST_SHARE=10 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The unit tests under ThreadSanitizer, the modules' tests with threads asked
# for (the thread table asks for its own counts). Not the 32-bit extents'
# copies of the module tests or roundedPow's comparison, which run on one
# thread (the host binding and pow are the same code there).
tsan-build: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DCUBETOOLS_OCTAVE_MODULES=OFF -DCUBETOOLS_MATLAB_MODULES=OFF -DCUBETOOLS_TSAN=ON \
	  -DCUBETOOLS_MWSIZE32_TESTS=OFF -DCUBETOOLS_POW_TESTS=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)

test-tsan: tsan-build
	CUBETOOLS_TEST_SHARE=10 CUBETOOLS_THREADS=4 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS)

fuzz: sanitize-build
	tools/run-fuzzers.sh $(SANITIZE_BUILD) $(FUZZ_SECONDS)

package: deps
	tools/make-package.sh $(BUILD)

BENCH_BUILD ?= build-bench

bench: build
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCUBETOOLS_BENCH=ON \
	  -DCUBETOOLS_TESTS=OFF -DCUBETOOLS_OCTAVE_MODULES=OFF -DCUBETOOLS_MATLAB_MODULES=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	$(BENCH_BUILD)/bench/bench_kernels
	$(BENCH_BUILD)/bench/chain_bench 128 $(JOBS)
	$(BENCH_BUILD)/bench/chain_bench 256 $(JOBS)
	$(BENCH_BUILD)/bench/mutual_info_bench
	$(BENCH_BUILD)/bench/prefilter_kernel_bench 13
	mkoctfile --mex -o $(BENCH_BUILD)/NullOutputs.mex bench/null_outputs.cpp
	octave-cli --no-history --norc --quiet --eval \
	  "addpath('$(BUILD)/octave'); addpath('$(BENCH_BUILD)'); addpath('bench'); host_bench()"
	octave-cli --no-history --norc --quiet --eval \
	  "addpath('$(BUILD)/octave'); addpath('$(BENCH_BUILD)'); addpath('bench'); addpath('tests/octave'); addpath('nifti'); addpath('dicom'); addpath('metaimage'); addpath('nrrd'); addpath('images'); addpath('safewrite'); prefilter_bench()"
	octave-cli --no-history --norc --quiet --eval \
	  "addpath('$(BUILD)/octave'); addpath('registration'); addpath('nifti'); addpath('dicom'); addpath('metaimage'); addpath('nrrd'); addpath('images'); addpath('safewrite'); addpath('demo'); addpath('bench'); registration_bench()"
	bench/peers_bench.sh $(BUILD)
	bench/peers_turns.sh $(BUILD) 128 5
	bench/busy_bench.sh $(BENCH_BUILD)
	bench/brain_bench.sh $(BUILD)
	bench/real_pairs_bench.sh $(BUILD) $(BUILD)/real_pairs_bench
	bench/family_bench.sh $(BUILD) $(BUILD)/family_bench
	/usr/bin/python3 bench/cohort_peers.py $(BUILD) 3
	/usr/bin/python3 bench/cohort_bench.py $(BUILD) 3 overhead
	/usr/bin/python3 bench/slurm_turnover.py

check-builds: deps
	tools/check-builds.sh

# The names reach Octave through the environment, never through a shell
# or Octave's parser, so any character in them is taken as it is; relative
# names are taken in the folder make works in (CURDIR: the folder it was
# started in, or -C's, as make takes every other name), never from $PWD,
# which a program that starts make in another folder passes on unchanged.
register: export CUBETOOLS_FIXED = $(value FIXED)
register: export CUBETOOLS_MOVING = $(value MOVING)
register: export CUBETOOLS_OUT = $(value OUT)
register: export CUBETOOLS_INVERSE = $(value INVERSE)
register: export CUBETOOLS_MEASURE = $(value MEASURE)
register: export CUBETOOLS_FORMAT = $(value FORMAT)
register: export CUBETOOLS_CALLER_DIR = $(CURDIR)
register: build
	@test -n "$$CUBETOOLS_FIXED" -a -n "$$CUBETOOLS_MOVING" -a -n "$$CUBETOOLS_OUT" || { echo "usage: make register FIXED=a.nii.gz MOVING=b.nii.gz OUT=prefix"; exit 2; }
	octave-cli --no-history --norc --quiet --eval \
	  "addpath('$(BUILD)/octave'); addpath('registration'); addpath('nifti'); addpath('dicom'); addpath('metaimage'); addpath('nrrd'); addpath('images'); addpath('safewrite'); register_command();"

# The names reach the driver as arguments of one program, never a shell's
# words; relative names are taken from the folder make was called from.
COHORT_CALLER_DIR = $(or $(value PWD),$(CURDIR))
cohort template: export COHORT_MODULES = $(abspath $(BUILD))/octave
cohort: export COHORT_PAIRS = $(value PAIRS)
cohort: export COHORT_OUT = $(value OUT)
cohort: export COHORT_JOBS = $(if $(filter command line,$(origin JOBS)),$(value JOBS))
cohort: export COHORT_CLUSTER = $(value CLUSTER)
cohort: export COHORT_GROUP = $(value GROUP)
cohort: export COHORT_CALLER_DIR := $(COHORT_CALLER_DIR)
cohort: build
	@test -n "$$COHORT_PAIRS" -a -n "$$COHORT_OUT" || { echo "usage: make cohort PAIRS=pairs.tsv OUT=folder [JOBS=n] [CLUSTER=slurm [GROUP=n]]"; exit 2; }
	/usr/bin/python3 cohort/make_entry.py cohort

template: export COHORT_IMAGES = $(value IMAGES)
template: export COHORT_OUT = $(value OUT)
template: export COHORT_ROUNDS = $(value ROUNDS)
template: export COHORT_JOBS = $(if $(filter command line,$(origin JOBS)),$(value JOBS))
template: export COHORT_CLUSTER = $(value CLUSTER)
template: export COHORT_CALLER_DIR := $(COHORT_CALLER_DIR)
template: build
	@test -n "$$COHORT_IMAGES" -a -n "$$COHORT_OUT" || { echo "usage: make template IMAGES=images.txt OUT=folder [ROUNDS=n] [CLUSTER=slurm]"; exit 2; }
	/usr/bin/python3 cohort/make_entry.py template

pristine-check:
	tools/pristine-check.sh

soak: build
	octave-cli --no-history --norc --quiet --eval \
	  "addpath('$(BUILD)/octave'); addpath('tests/octave'); exit(soak_test(100000))"

memcheck: build
	tools/memcheck.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD)
