# A thin wrapper over the CMake presets (CMakePresets.json); build trees are build/<preset>.
#
#   make deps     install the Debian packages (scripts/install-deps; quick when all are there)
#   make build    configure and build the win64, win32 and host presets
#   make demo     build win64, then run a driver against the Tolm simulator (scripts/demo)
#   make test     build host, host-asan, win64 and win32, then run every test layer: host
#                 unit tests, the same under ASan/UBSan, a short fuzz run, and the Windows
#                 system tests under Wine, then the same Windows tests against the i686
#                 build (the i686 layer: scripts/i686-env), so that ctest's summary closes
#                 the output
#   make win32    build the shipping i686 build, with warnings as errors
#   make chaos    the chaos run of the fleet watch, MINUTES=N (30) SEED=S (1): 16 drivers under
#                 random incidents, with its oracle (tests/chaos/chaos_run)
#   make bench    the benchmarks: the driver's cost against the bare transport (bench/run)
#   make clean    stop the Wine prefixes' servers, then remove build/ (the i686 chroot too) and dist/
#
# Everything builds with two jobs. Each layer stops `make test` when it fails.

SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
.DEFAULT_GOAL := build
# One step at a time, in the order written, even under make -j.
.NOTPARALLEL:
# cmake --build runs its own make with -j2; it must not see this make's flags, nor think
# that it is a sub-make (which would print "Entering directory" lines).
unexport MAKEFLAGS MFLAGS

JOBS := 2
CMAKE := cmake
CMAKE_BUILD := env -u MAKELEVEL cmake --build
CTEST := ctest
# The fuzz run, per target: about 30 seconds from a fixed seed (FUZZ_RUNS can bound it by a
# number of runs instead, so that a run can be repeated exactly; -1 is no bound).
FUZZ_RUNS ?= -1
FUZZ_SECONDS ?= 30
PRESETS := host host-asan fuzz win64 win32
# The shipping build must stay free of warnings.
CONFIGURE_ARGS_win32 := -DPELLIX_WERROR=ON

.PHONY: build deps demo test win32 bench chaos dist clean fuzz-smoke \
        $(PRESETS:%=build-%) test-host test-host-asan test-win64 test-win32

build: build-win64 build-win32 build-host

deps:
	scripts/install-deps

# build-<preset>: configure, then build.
$(PRESETS:%=build-%): build-%:
	$(CMAKE) --preset $* $(CONFIGURE_ARGS_$*)
	$(CMAKE_BUILD) --preset $* -j $(JOBS)

demo: deps build-win64
	scripts/demo

win32: build-win32

test: deps build-host build-host-asan build-win64 build-win32 \
      test-host test-host-asan fuzz-smoke test-win64 test-win32

test-host: build-host
	$(CTEST) --preset host -j $(JOBS) --timeout 120 --no-tests=error

test-host-asan: build-host-asan
	$(CTEST) --preset host-asan -j $(JOBS) --timeout 300 --no-tests=error

# The Wine server and the keeper run for the whole run and are stopped even when a test
# fails; ctest's exit code is kept. Nothing is printed after ctest's summary.
test-win64: build-win64
	@echo "scripts/wine-env start && $(CTEST) --preset win64 --timeout 120 --no-tests=error"
	@scripts/wine-env start || { scripts/wine-env stop; exit 1; }
	@rc=0; $(CTEST) --preset win64 --timeout 120 --no-tests=error || rc=$$?; \
	 scripts/wine-env stop >/dev/null 2>&1 || true; exit $$rc

# The i686 layer: every Windows test again, against the i686 build, under 32-bit Wine in the
# Debian 12 chroot of scripts/i686-env (through qemu-i386 where the kernel runs no 32-bit
# programs); its time-outs are scaled (the win32 presets). The chroot is made once and kept
# in build/i686. Where it cannot be made (not root, binfmt_misc refused, no packages), the
# layer says why in one line and is skipped; any other failure fails it.
I686_ENV := PELLIX_I686=1 PELLIX_WINEARCH=win32 PELLIX_WINEPREFIX=$(CURDIR)/build/wine32 \
            PELLIX_KEEPER=$(CURDIR)/build/win32/bin/keeper.exe PELLIX_TEST_TIME_SCALE=3
# One shell for the whole recipe: a skipped layer must end the recipe, not only its line.
test-win32: build-win32
	@rc=0; scripts/i686-env check || rc=$$?; \
	 ((rc != 3)) || exit 0; \
	 ((rc == 0)) || { echo "test-win32: the i686 environment failed (exit code $$rc)"; exit $$rc; }; \
	 echo "scripts/wine-env start && $(CTEST) --preset win32 --no-tests=error   (i686 layer)"; \
	 $(I686_ENV) scripts/wine-env start || { $(I686_ENV) scripts/wine-env stop; exit 1; }; \
	 rc=0; $(CTEST) --preset win32 --no-tests=error || rc=$$?; \
	 $(I686_ENV) scripts/wine-env stop >/dev/null 2>&1 || true; exit $$rc

# Once tests/fuzz has targets: the fuzz preset's own ctest tests (each target over its
# saved inputs), then a short libFuzzer run of every target. A target is any executable the
# fuzz preset puts in build/fuzz/bin or build/fuzz/tests/fuzz. It makes FUZZ_RUNS runs (at
# most FUZZ_SECONDS) with seed 1, from its seed corpus tests/fuzz/corpus/<name> when there
# is one (read only: new inputs go to build/fuzz/corpus/<name>, crashes to
# build/fuzz/artifacts).
fuzz-smoke:
	@if [[ ! -f tests/fuzz/CMakeLists.txt ]]; then \
	   echo "fuzz-smoke: no fuzz targets yet (tests/fuzz/CMakeLists.txt is missing)"; exit 0; \
	 fi; \
	 $(CMAKE) --preset fuzz; $(CMAKE_BUILD) --preset fuzz -j $(JOBS); \
	 $(CTEST) --test-dir build/fuzz -j $(JOBS) --timeout 300 --output-on-failure --no-tests=ignore; \
	 mkdir -p build/fuzz/artifacts build/fuzz/logs; found=0; \
	 for exe in build/fuzz/bin/* build/fuzz/tests/fuzz/*; do \
	   [[ -f $$exe && -x $$exe ]] || continue; \
	   name=$${exe##*/}; found=1; mkdir -p build/fuzz/corpus/$$name; \
	   seeds=(); [[ -d tests/fuzz/corpus/$$name ]] && seeds=(tests/fuzz/corpus/$$name); \
	   log=build/fuzz/logs/$$name.log; \
	   if timeout -k 10 $$(($(FUZZ_SECONDS) + 120)) $$exe -seed=1 -runs=$(FUZZ_RUNS) \
	        -max_total_time=$(FUZZ_SECONDS) \
	        -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/artifacts/$$name- \
	        build/fuzz/corpus/$$name "$${seeds[@]}" >$$log 2>&1; then \
	     echo "fuzz-smoke: $$name: ok ($$(grep -o 'Done [0-9]* runs' $$log || echo 'finished'))"; \
	   else \
	     tail -n 40 $$log; echo "fuzz-smoke: $$name: FAILED (log: $$log)"; exit 1; \
	   fi; \
	 done; \
	 [[ $$found == 1 ]] || { echo "fuzz-smoke: the fuzz preset built no targets"; exit 1; }

# The release zips: the i686 build (the shipping one) and the x64 build, each packed by its
# tree's pellix_package target (cmake/Package.cmake), copied to dist/.
VERSION := $(shell awk '/^project/ {print $$3; exit}' CMakeLists.txt)
dist: deps build-win32 build-win64
	rm -rf dist
	mkdir -p dist
	cp build/win32/package/pellix-$(VERSION)-win32.zip build/win64/package/pellix-$(VERSION)-x64.zip dist/
	@ls -l dist

# The chaos run for MINUTES minutes from SEED, in the win64 build's Wine prefix, with its log
# on the small volume (mounted as root; without it the log-full incident is left out).
MINUTES ?= 30
SEED ?= 1
CHAOS_VOLUME := $(CURDIR)/build/win64/small-volume
chaos: build-win64
	@scripts/wine-env start || { scripts/wine-env stop; exit 1; }
	@scripts/small-volume mount $(CHAOS_VOLUME) 4m
	@rc=0; PELLIX_SMALL_VOLUME=$(CHAOS_VOLUME) python3 tests/chaos/chaos_run \
	   --bin build/win64/bin --seconds $$(($(MINUTES) * 60)) --seed $(SEED) || rc=$$?; \
	 scripts/small-volume unmount $(CHAOS_VOLUME); \
	 scripts/wine-env stop >/dev/null 2>&1 || true; exit $$rc

# bench/run builds what it needs, starts Wine if it is not running, and prints the table;
# BENCH_ARGS passes options on (bench/run --help).
bench:
	bench/run $(BENCH_ARGS)

clean:
	scripts/wine-env stop
	[[ ! -d build/wine32 ]] || $(I686_ENV) scripts/wine-env stop || true
	rm -rf build dist
