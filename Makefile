# Thin wrapper over the CMake presets. Each target installs what is missing first.
JOBS ?= $(shell nproc)

.PHONY: all demo test test-qt6 bench bench-smoke clean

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
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

test-qt6:
	@scripts/install-deps.sh core qt6
	cmake --preset qt6
	cmake --build --preset qt6 -j $(JOBS)
	ctest --preset qt6 -j $(JOBS)

# The benchmark suite, library against the literal algorithms, sizes 10^3 to 10^6.
bench:
	@scripts/install-deps.sh core bench
	@cmake --preset bench >/dev/null
	@cmake --build --preset bench -j $(JOBS) --target tarn_bench >/dev/null
	build/bench/bench/tarn_bench $(BENCH_ARGS)

bench-smoke:
	@$(MAKE) --no-print-directory bench BENCH_ARGS=--smoke

clean:
	rm -rf build
