# Entry points: `make run` (the main job on the simulated board), `make test` (every test under
# the sanitizers), `make tsan` (the threaded tests under ThreadSanitizer), `make bench`
# (benchmarks, release build).
.PHONY: all deps build build-release test tsan soak run bench clean

all: build

deps:
	@./scripts/deps

build: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan

build-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

test: build
	ctest --preset asan

# Only the tests labelled tsan: the run's threads against the simulated board.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan
	ctest --preset tsan

# The run loop's soak at full length: 100 000 frames over a noisy line (make test runs 20 000).
soak: build
	KOVRANE_SOAK_FRAMES=100000 ctest --preset asan -R SoakOverANoisyLine --output-on-failure

run: build-release
	./scripts/run-demo build/release

bench: build-release
	./scripts/run-bench build/release

# libFuzzer harnesses (clang), FUZZ_SECONDS each; not part of `make test`.
.PHONY: fuzz
fuzz: deps
	./fuzz/run

clean:
	rm -rf build
