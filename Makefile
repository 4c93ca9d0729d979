# Thin wrapper over CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# The Windows cross build (mingw-w64); its tests run under wine.
WIN_BUILD ?= build-win
WIN_CONFIGURE = cmake -S . -B $(WIN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	$(if $(wildcard $(WIN_BUILD)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake) >/dev/null

.PHONY: all test demo sanitize clean install package windows windows-test windows-zip

all:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	bash demo/run-demo.sh

sanitize:
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLOSTLINE_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan $(WIN_BUILD)

install:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target lostline lostline_install_files
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)

package:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target lostline lostline_install_files
	cd $(BUILD) && cpack -G DEB

windows:
	@$(WIN_CONFIGURE)
	@cmake --build $(WIN_BUILD) -j $(JOBS) --target lostline mkfixture

# The tests under wine, in the wine prefix of your environment (WINEPREFIX).
windows-test:
	@$(WIN_CONFIGURE)
	@cmake --build $(WIN_BUILD) -j $(JOBS)
	cd $(WIN_BUILD) && WINEDEBUG=-all ctest --output-on-failure -j $(JOBS)

# lostline-<version>-win64.zip in $(WIN_BUILD): both programs, the README,
# the manual page as text and the demo board (its database built by the
# host's mkfixture, which writes the same bytes).
windows-zip: windows
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target mkfixture
	bash packaging/windows-zip.sh $(WIN_BUILD) $(BUILD)/mkfixture
