# Kestrune: the two set-up commands.
#   make demo   builds the tool and converts the bundled sample movie
#   make test   builds the native and the Windows targets and runs every test
# Both install what is missing first (tools/install-deps).

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -G Ninja

.PHONY: all deps demo test test-native test-windows native sanitize windows clean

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

demo: native
	@tools/demo build/kestrune

test-native: native sanitize
	cd build-asan && ctest --output-on-failure -j $(JOBS)

test-windows: windows
	@tools/wine-prefix
	cd build-windows && ctest --output-on-failure -j $(JOBS)

test: test-native test-windows

clean:
	rm -rf build build-asan build-windows
