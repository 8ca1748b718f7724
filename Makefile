# Everything goes through the CMake presets (CMakePresets.json); each target
# first installs the Debian packages that are missing (scripts/deps).
#
#   make run       build the player and the tool, play build/movra.dat or the demo
#   make test      every test of the default build, then the unit tests under
#                  AddressSanitizer and UndefinedBehaviorSanitizer
#   make check     the quick round while working: the layout, include,
#                  script, Python and web checks, and the unit tests
#   make install   the player, the tool and the library, under PREFIX, stripped
#   make uninstall what the last make install installed (under DESTDIR too)
#   make dist      a source tarball of the commit checked out, in build/dist
#   make distcheck that tarball unpacked in a fresh folder, built and tested
#                  there without git
#   make deb       the Debian packages, in build-deb, checked by lintian
#   make clean     remove what the builds made (never a file you put there)
JOBS ?= $(shell n=$$(nproc); [ "$$n" -gt 8 ] && n=8; echo $$n)
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
DESTDIR ?=

# Quiet: no "Entering directory" from the nested makes, no configure chatter
# when there is nothing to configure, and no "Built target" line for targets
# that were already up to date. What is really built is still shown, and
# every error.
MAKEFLAGS += --no-print-directory
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -ec
QUIET = | { grep --line-buffered -v '^\[ *[0-9]*%\] Built target ' || true; }

BUILDS = build build-asan build-fuzz

# The version is the library header's.
VERSION := $(shell sed -n 's/^\#define FLIC_VERSION_STRING "\(.*\)"$$/\1/p' libflic/libflic.h)
TARBALL = build/dist/flicplayer-$(VERSION).tar.gz

# $(call run_tests,PRESET,FOLDER,ARGS): runs the tests, then lists the skipped
# ones with their reasons; the status is ctest's.
run_tests = rc=0; ctest --preset $(1) -j $(JOBS) --output-junit junit.xml $(3) || rc=$$?; \
	./scripts/skipped $(2)/junit.xml; exit $$rc

.PHONY: all deps play-deps build run test check unit e2e asan bench fuzz install uninstall clean dist distcheck deb

all: build

deps:
	@./scripts/deps

play-deps:
	@./scripts/deps play

# A build folder is configured once, and again only when the presets change;
# later builds re-run CMake by themselves when a CMakeLists.txt changes.
build/Makefile: CMakePresets.json | play-deps
	@cmake --preset default >/dev/null
build-asan/Makefile: CMakePresets.json | deps
	@cmake --preset asan >/dev/null
build-fuzz/Makefile: CMakePresets.json | deps
	@cmake --preset fuzz >/dev/null

# A folder first configured by `make run` had no test packages to find;
# configured again (it takes a moment), it finds them now.
build: deps build/Makefile
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS) $(QUIET)

# Plays build/movra.dat when you put one there, else the built-in demo
# (which the build writes to build/demo/movra.dat). Builds only the player
# and the tool.
run: play-deps build/Makefile
	@cmake --build --preset default -j $(JOBS) --target player flic_tool flic_demo $(QUIET)
	@if [ -e build/movra.dat ]; then cd build && ./player; else cd build/demo && ../player; fi

# That the tree is laid out as .clang-format says, that its includes keep
# the house's lines, its scripts pass shellcheck, its Python code flake8 and
# black, its web sources eslint and prettier; every test of the default
# build, then the unit tests under the sanitizers. Skipped tests are listed
# with the reason they give.
test: build
	@./scripts/check_format
	@./scripts/check_includes
	@./scripts/check_shell
	@./scripts/check_python
	@./scripts/check_web
	@$(call run_tests,default,build)
	@$(MAKE) asan

unit: build
	@$(call run_tests,default,build,-L unit)

check: build
	@./scripts/check_format
	@./scripts/check_includes
	@./scripts/check_shell
	@./scripts/check_python
	@./scripts/check_web
	@ctest --preset default -j $(JOBS) -L unit | grep -E 'tests passed|\(Failed\)|\*\*\*'

e2e: build
	@$(call run_tests,default,build,-L e2e)

asan: deps build-asan/Makefile
	@cmake --build --preset asan -j $(JOBS) $(QUIET)
	@$(call run_tests,asan,build-asan,-L unit)
	@# The tool on the broken corpus, built with the sanitizers: its
	@# summary line, and the names of any that failed.
	@ctest --preset asan -j $(JOBS) -R '^CorpusTool\.' | grep -E 'tests passed|\(Failed\)|\*\*\*'
	@# Every export format written by that tool, leaks checked too.
	@./scripts/asan_exports build-asan

bench: build
	@./scripts/bench build

fuzz: deps build-fuzz/Makefile
	@cmake --build --preset fuzz -j $(JOBS) $(QUIET)
	@./scripts/fuzz build-fuzz $(FUZZ_SECONDS)

# The player and the tool into PREFIX/bin, stripped; the library, its
# header, CMake package and pkg-config file into PREFIX/lib/ARCH and
# PREFIX/include; manuals, completions and the desktop's files under
# PREFIX/share. DESTDIR is put in front of every path, for staging. The
# build folder is configured for PREFIX first, since some places depend on
# it (zsh's folder).
install: play-deps build/Makefile
	@cmake build -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	@cmake --build --preset default -j $(JOBS) --target player flic_tool flic flic_shared manuals $(QUIET)
	@DESTDIR="$(DESTDIR)" cmake --install build --strip
	@# The loader finds a new shared library in /usr/local/lib only once its
	@# cache is renewed.
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ] && command -v ldconfig >/dev/null; then ldconfig; fi

# Every file that the last install put in place, as CMake's manifest of it
# (build/install_manifest.txt) lists, under the same DESTDIR; the project's
# own folders go with them, the shared ones (bin, share/man/man1, ...) stay.
uninstall:
	@DESTDIR="$(DESTDIR)" ./scripts/uninstall build/install_manifest.txt
	@if [ -z "$(DESTDIR)" ] && [ "$$(id -u)" = 0 ] && command -v ldconfig >/dev/null; then ldconfig; fi

# A source tarball of the commit checked out (what is not committed is not
# in it), as distributions start from.
dist:
	@if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then \
	    echo "dist: needs git and a clone of the project (a tarball cannot make another)" >&2; exit 1; fi
	@mkdir -p build/dist
	@git archive --format=tar.gz --prefix=flicplayer-$(VERSION)/ -o $(TARBALL) HEAD
	@echo "dist: $(TARBALL) ($$(git rev-parse --short HEAD))"

# The tarball unpacked in a fresh folder and `make test` run there, with no
# .git and no git (DISTCHECK_TARGET=unit: build everything, run the unit
# tests).
DISTCHECK_TARGET ?= test
distcheck: dist
	@./scripts/distcheck $(TARBALL) $(JOBS) $(DISTCHECK_TARGET)

# The Debian packages, built from the tarball in build-deb/ and checked by
# lintian.
deb: dist
	@./scripts/deps deb
	@./scripts/deb $(TARBALL) build-deb

# CMake's own clean: the compiled programs, libraries and objects, and the
# demo that the build wrote. The configuration stays, and so does any file
# someone put into a build folder (build/movra.dat). For a fresh start,
# remove the folders yourself.
clean:
	@for d in $(BUILDS); do \
	    if [ -f "$$d/Makefile" ]; then cmake --build "$$d" --target clean; fi; \
	done

# ---- the web player: build/web holds its page, scripts and .wasm, and the
# npm package packed by `npm pack` (flic-player-VERSION.tgz) -------------
PORT ?= 8000

.PHONY: web web-deps serve

web-deps:
	@./scripts/deps web

web: web-deps
	@./web/build.sh build/web

serve: web
	@echo "web: http://localhost:$(PORT)/ (Ctrl-C stops it)"
	@cd build/web && python3 -m http.server --bind 127.0.0.1 $(PORT)

# The browser test is part of the suite, so its packages come first; the
# checks of the web sources need npm too.
test e2e check: web-deps

# ---- the Python package: installed into the venv build/python-venv ------
# The venv sees Debian's NumPy, Pillow and Dask (--system-site-packages);
# pip builds the package from python/ offline with Debian's setuptools.
PYTHON_VENV = build/python-venv

.PHONY: python python-deps python-test

python-deps:
	@./scripts/deps python

python: python-deps
	@[ -x $(PYTHON_VENV)/bin/python ] || /usr/bin/python3 -m venv --system-site-packages $(PYTHON_VENV)
	@$(PYTHON_VENV)/bin/pip install -q --no-build-isolation --no-index --no-deps ./python 2>&1 | \
	    { grep -v '^Looking in' || true; }

# The package's tests compare with the C tool (build/tools/flic).
python-test: build python
	@cd python/tests && ../../$(PYTHON_VENV)/bin/python -m pytest -q -p no:cacheprovider .

test: python-test
bench: python
