# Two commands for a fresh machine:
#   make run    installs what is needed, builds, starts the GUI on the simulated device
#   make check  installs what is needed, builds, runs every test (plain, then
#               under AddressSanitizer + UndefinedBehaviorSanitizer, then the
#               threaded tests under ThreadSanitizer, then a short fuzz pass)
JOBS        ?= $(shell nproc)
BUILD       ?= build
BUILD_ASAN  ?= build-asan
BUILD_TSAN  ?= build-tsan
FUZZ_SECONDS ?= 30
export FUZZ_RUNS ?= 10000
CMAKE_GEN   := -G Ninja

# Paths relative to the checkout in ccache's keys, so a fresh clone elsewhere
# (CI) reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
CTEST_FLAGS := --output-on-failure -j $(JOBS) --no-tests=error

.PHONY: all deps build run check test test-asan test-tsan fuzz-smoke fuzz bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: kvhwutil is a desktop program and needs a display (DISPLAY is not set)."; \
	  echo "On a machine without one, run it under a virtual X server:"; \
	  echo "    xvfb-run -a -s '-screen 0 1600x1000x24' $(BUILD)/app/gui/kvhwutil --simulate"; \
	  echo "or use the command line twin: $(BUILD)/cli/kvhw --simulate info"; \
	  exit 1; \
	fi
	@if [ -x $(BUILD)/app/gui/kvhwutil ]; then \
	  $(BUILD)/app/gui/kvhwutil --simulate; \
	else \
	  echo "make run: the GUI (kvhwutil) is not part of this build yet."; \
	fi

test: build
	cd $(BUILD) && ctest $(CTEST_FLAGS)

$(BUILD_ASAN)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DKVHW_SANITIZE=ON -DKVHW_FUZZ=ON -DKVHW_BENCH=OFF

test-asan: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && \
	  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest $(CTEST_FLAGS)

# Only the threaded tests (labelled "threads") run under ThreadSanitizer.
$(BUILD_TSAN)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug \
	  -DKVHW_TSAN=ON -DKVHW_BENCH=OFF -DKVHW_GUI=OFF

test-tsan: deps $(BUILD_TSAN)/build.ninja
	@if grep -rqs 'TSAN_TESTS' tests/CMakeLists.txt; then \
	  cmake --build $(BUILD_TSAN) -j $(JOBS) --target tsan_tests && \
	  cd $(BUILD_TSAN) && TSAN_OPTIONS=halt_on_error=1 ctest $(CTEST_FLAGS) -L threads; \
	else echo "test-tsan: no threaded tests yet"; fi

# The harnesses live in the sanitizer tree (built with coverage for them).
# A short, repeatable pass of every harness over its seeds; `make fuzz
# FUZZ_SECONDS=600` for a real run, which only time ends.
fuzz-smoke: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	@scripts/run-fuzzers $(BUILD_ASAN) $(FUZZ_SECONDS)

fuzz: deps $(BUILD_ASAN)/build.ninja
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	@FUZZ_RUNS=-1 scripts/run-fuzzers $(BUILD_ASAN) $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

check: test test-asan test-tsan fuzz-smoke
	@echo "make check: all suites passed"

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN)
