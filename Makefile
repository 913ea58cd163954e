# SPDX-License-Identifier: MIT
# Thin wrapper over the CMake presets. Each target installs what is missing first.
JOBS ?= $(shell nproc)

.PHONY: all demo test test-qt6 test-debug windows-entry bench bench-smoke bench-plot asan tsan fuzz valgrind analysis abi-check format format-check docs windows-demo test-windows bench-windows side-by-side deb package-windows clean

FUZZ_SECONDS ?= 60

# $(call preset,NAME): configure, build and test one CMake preset.
define preset
	cmake --preset $(1)
	cmake --build --preset $(1) -j $(JOBS)
	ctest --preset $(1) -j $(JOBS)
endef

all: test

# Builds the library and runs the example host on its bundled sample.
demo:
	@scripts/install-deps.sh core
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) --target tarn-host >/dev/null
	@build/default/examples/host/tarn-host examples/host/sample-building.txt build/default/owner-edo.json

# Builds everything and runs every test suite.
test:
	@scripts/install-deps.sh core
	$(call preset,default)

test-qt6:
	@scripts/install-deps.sh core qt6
	$(call preset,qt6)

# The Debian packages: built from a clean copy, lintian-checked, installed, used by the README's
# host program, removed again (see scripts/deb.sh); they stay in build/deb.
deb:
	scripts/deb.sh

# The Qt 5 and Qt 6 builds installed into one prefix, a host built against each.
side-by-side:
	scripts/side-by-side.sh

# The suites against debug builds, where the library's assertions are on: with Qt 5, and with
# Qt 6 and the standard library's checked iterators (Qt 6's QMap is a std::map, so a use of its
# iterators that the standard leaves undefined aborts there).
test-debug:
	@scripts/install-deps.sh core qt6
	$(call preset,debug)
	$(call preset,debug-qt6)

# The benchmark suite, library against the literal algorithms, sizes 10^3 to 10^6; then the
# host-style lookups at 10^6 and 10^7 owners, one process per peer (scripts/bench-lookups.sh).
bench:
	@scripts/install-deps.sh core bench
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS) --target tarn_bench >/dev/null
	build/bench/bench/tarn_bench $(BENCH_ARGS)
	scripts/bench-lookups.sh $(if $(findstring --smoke,$(BENCH_ARGS)),--smoke)

bench-smoke:
	@$(MAKE) --no-print-directory bench BENCH_ARGS=--smoke

# The benchmarks once more, as JSON, and their scaling curves (library, QHash registry, literal)
# as build/bench/scaling.svg and .png; docs/bench-scaling.png (docs/performance.md) is one such run.
# BENCH_JSON=file plots an earlier run instead.
bench-plot:
	@scripts/install-deps.sh core bench plot
	@if [ -z "$(BENCH_JSON)" ]; then \
	    $(MAKE) --no-print-directory bench BENCH_ARGS="--benchmark_out=build/bench/bench.json --benchmark_out_format=json $(BENCH_ARGS)"; \
	fi
	/usr/bin/python3 scripts/bench-plot.py $(or $(BENCH_JSON),build/bench/bench.json) build/bench/scaling

# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer (leak checking on).
asan:
	@scripts/install-deps.sh core sanitizers
	$(call preset,asan)

# The concurrency test under ThreadSanitizer.
tsan:
	@scripts/install-deps.sh core sanitizers
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target tst_concurrency
	ctest --preset tsan

# The differential fuzzer and the hash table's fuzzer for FUZZ_SECONDS seconds each (make fuzz
# FUZZ_SECONDS=3600 for longer), the first from the committed seed corpus; new inputs collect in
# build/fuzz/corpus and build/fuzz/table-corpus.
fuzz:
	@scripts/install-deps.sh core sanitizers
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target registry_fuzzer table_fuzzer
	mkdir -p build/fuzz/corpus build/fuzz/table-corpus
	build/fuzz/fuzz/registry_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/ build/fuzz/corpus fuzz/corpus
	build/fuzz/fuzz/table_fuzzer -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/table- build/fuzz/table-corpus

valgrind:
	scripts/valgrind-tests.sh

analysis:
	scripts/static-analysis.sh

# The API reference: build/docs/docs/html/index.html and build/docs/docs/TarnDataService.qch.
docs:
	@scripts/install-deps.sh core docs
	@cmake --preset docs >/dev/null
	cmake --build --preset docs -j $(JOBS)
	ctest --test-dir build/docs --output-on-failure
	@echo "docs: build/docs/docs/html/index.html and build/docs/docs/TarnDataService.qch"

# The built libraries (Qt 5 and Qt 6) against their committed 1.0 ABI baselines and symbol
# lists (abi/).
abi-check:
	scripts/abi-check.sh
	scripts/abi-check.sh --qt6

# clang-format over the C++ sources: format rewrites them, format-check fails on any difference.
format:
	@scripts/install-deps.sh format
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	@scripts/install-deps.sh format
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')
	@echo "format: clean"

# Cross-compiles the Windows entry point (DllMain) with MinGW-w64.
windows-entry:
	scripts/windows-entry.sh

# Builds Qt for MinGW-w64 once per machine (scripts/windows-qt.sh), cross-builds the library
# and tarn-host, and runs tarn-host.exe under Wine on the sample.
windows-demo:
	scripts/windows-demo.sh

# The suites that run on Windows, under Wine, and the example host (see scripts/test-windows.sh).
test-windows:
	scripts/test-windows.sh

# The Windows release archive (CPack ZIP of the MinGW build) and its test under Wine.
package-windows:
	scripts/package-windows.sh

# The benchmark program built for Windows and run under Wine (the export rows at 10^6 pairs by
# default); BASE=REVISION compares with that revision's DLL (see scripts/windows-bench.sh).
bench-windows:
	scripts/windows-bench.sh $(BENCH_FILTER)

clean:
	rm -rf build
