# Kestrune: the two set-up commands.
#   make demo   builds the tool and converts the bundled sample movie
#   make test   builds the native and the Windows targets and runs every test
#   make install PREFIX=...   installs the program and its manual page
#   make web    builds the page that converts in a browser tab into build-web/site/
#   make test-web  runs the page's tests in headless Chromium (tools/install-deps web first)
#   make bench-web  times the page on a 1 GB MacBinary movie beside its plain copy and the
#               native program (not a test; about 4 GB of free space)
#   make bench  times every shape of a conversion beside cp + sync + rm (not a test; about
#               10 GB of free space; BENCH_FLAGS="--size 256 --image-size 256 --rounds 3" for
#               a quicker run)
# Both install what is missing first (tools/install-deps).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
CMAKE_FLAGS ?= -G Ninja

.PHONY: all deps demo test test-native test-windows native sanitize windows install package bench clean \
        web test-web bench-web

all: native

deps:
	@tools/install-deps

native: deps
	cmake -S . -B build $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

sanitize: deps
	cmake -S . -B build-asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DKESTRUNE_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

windows: deps
	cmake -S . -B build-windows $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
	cmake --build build-windows -j $(JOBS)

# The program and its manual page under PREFIX (bin/kestrune, share/man/man1/kestrune.1).
install: native
	cmake --install build --prefix $(PREFIX)

# A Debian package in build/ and a Windows zip in build-windows/.
package: native windows
	cd build && cpack
	cd build-windows && cpack

demo: native
	@tools/demo build/kestrune

test-native: native sanitize
	cd build-asan && ctest --output-on-failure -j $(JOBS)

test-windows: windows
	@tools/wine-prefix
	cd build-windows && ctest --output-on-failure -j $(JOBS)

test: test-native test-windows

BENCH_FLAGS ?=
bench: deps
	cmake -S . -B build-release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS)
	tools/bench/run.py --shapes --kestrune build-release/kestrune $(BENCH_FLAGS)

# The page: emscripten, node-acorn, Chromium and dpkg-dev come from tools/install-deps web.
web:
	@tools/install-deps web
	JOBS=$(JOBS) tools/web/build

test-web: web native
	tools/web/test

bench-web: web
	cmake -S . -B build-release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build build-release -j $(JOBS)
	tools/web/bench --kestrune build-release/kestrune

clean:
	rm -rf build build-asan build-windows build-release build-web
