# Everything goes through the CMake presets; each target installs what is
# missing first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test unit asan bench fuzz clean

all: build

deps:
	@./scripts/deps

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# Plays the built-in demo (written once into the build folder).
run: build
	@cd build && { [ -e movra.dat ] || [ ! -x tools/flic ] || tools/flic demo movra.dat; } && ./player

# Every test of the default build, then the whole suite under the sanitizers.
test: build
	@ctest --preset default -j $(JOBS)
	@$(MAKE) --no-print-directory asan

unit: build
	@ctest --preset default -j $(JOBS) -L unit

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS) -L unit

bench: build
	@./scripts/bench build

fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@./scripts/fuzz build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-fuzz

# ---- the web player: build/web holds its page, script and .wasm ----------
PORT ?= 8000

.PHONY: web web-deps serve

web-deps:
	@./scripts/deps web

web: web-deps
	@./web/build.sh build/web

serve: web
	@echo "web: http://localhost:$(PORT)/ (Ctrl-C stops it)"
	@cd build/web && python3 -m http.server --bind 127.0.0.1 $(PORT)

# The browser test is part of the suite, so its packages come first.
test: web-deps
