# Thin wrapper over CMake; `make help` lists the targets.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# The Windows cross build (mingw-w64); its tests run under wine.
WIN_BUILD ?= build-win
WIN_CONFIGURE = cmake -S . -B $(WIN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOSTLINE_TESTS=ON \
	$(if $(wildcard $(WIN_BUILD)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake)

# CMake's makefiles run make again for every target; the directory lines
# that would come with it say nothing here. Compiler warnings still show.
MAKEFLAGS += --no-print-directory

# The tests are built whenever GoogleTest is there; only the test targets
# insist on it. CMake's own progress lines are hidden; what it says on
# standard error (a missing GoogleTest, warnings) shows.
# CMAKE_ARGS passes more settings to CMake (CI hides GoogleTest with it).
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOSTLINE_TESTS=ON $(CMAKE_ARGS)
WITH_TESTS = -DLOSTLINE_TESTS_REQUIRED=ON
WITHOUT_TESTS = -DLOSTLINE_TESTS_REQUIRED=OFF

.PHONY: all test demo sanitize clean install package help windows windows-test windows-zip

all:
	@$(CONFIGURE) $(WITHOUT_TESTS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test:
	@$(CONFIGURE) $(WITH_TESTS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only what the demo runs: the program and the tool that builds its database.
demo:
	@$(CONFIGURE) $(WITHOUT_TESTS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target lostline mkfixture
	@BUILD=$(BUILD) bash demo/run-demo.sh

sanitize:
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLOSTLINE_SANITIZE=ON -DLOSTLINE_TESTS=ON $(WITH_TESTS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan $(WIN_BUILD)

# The installed program is stripped; build/lostline keeps its debug
# information.
install:
	@$(CONFIGURE) $(WITHOUT_TESTS) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target lostline lostline_install_files
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip

# The package installs into /usr, and the program and its page name that
# prefix's documentation directory: the build is configured for it (only
# driver/options.cc and the page change with the prefix). Only what the
# package holds is built, with every job; CPack then packs it.
package:
	@echo "-- configuring $(BUILD) for the package's prefix /usr"
	@$(CONFIGURE) $(WITHOUT_TESTS) -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@echo "-- building lostline, its manual page and the demo's database"
	@cmake --build $(BUILD) -j $(JOBS) --target lostline lostline_install_files
	@echo "-- packing (cpack -G DEB)"
	@cd $(BUILD) && cpack -G DEB
	@cd $(BUILD) && deb=$$(ls -t lostline_*.deb | head -1) && echo "-- $(BUILD)/$$deb: $$(( ($$(stat -c %s $$deb) + 1023) / 1024 )) KiB"

help:
	@echo "make            build build/lostline, the tools, and the tests when GoogleTest is installed"
	@echo "make test       build and run every test (needs GoogleTest)"
	@echo "make sanitize   build the tests with AddressSanitizer and UBSan in build-asan/ and run them"
	@echo "make demo       build lostline and mkfixture, run lostline on the demo board in demo/run/, show the notices"
	@echo "make install    install the stripped program, manual page, README, docs and demo (PREFIX, DESTDIR)"
	@echo "make package    build the Debian package $(BUILD)/lostline_<version>_<arch>.deb (configures $(BUILD) for /usr)"
	@echo "make windows    cross-build $(WIN_BUILD)/lostline.exe and mkfixture.exe (mingw-w64)"
	@echo "make windows-test  build the Windows tests too and run them under wine (WINEPREFIX)"
	@echo "make windows-zip   $(WIN_BUILD)/lostline-<version>-win64.zip: lostline.exe, README, docs, manual, demo (unpacks into LOSTLINE)"
	@echo "make clean      remove $(BUILD)/, build-asan/ and $(WIN_BUILD)/"
	@echo "make help       show this list"
	@echo "Variables: BUILD=$(BUILD) JOBS=$(JOBS) PREFIX=$(PREFIX) DESTDIR=$(DESTDIR) CMAKE_ARGS=$(CMAKE_ARGS) WIN_BUILD=$(WIN_BUILD)"

windows:
	@$(WIN_CONFIGURE) $(WITHOUT_TESTS) >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS) --target lostline mkfixture

# The tests under wine, in the wine prefix of your environment (WINEPREFIX).
windows-test:
	@$(WIN_CONFIGURE) $(WITH_TESTS) >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS)
	cd $(WIN_BUILD) && WINEDEBUG=-all ctest --output-on-failure -j $(JOBS)

# lostline-<version>-win64.zip in $(WIN_BUILD): lostline.exe, the README, docs/,
# the manual page as text and the demo board (its database built by the
# host's mkfixture, which writes the same bytes).
windows-zip: windows
	@$(CONFIGURE) $(WITHOUT_TESTS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target mkfixture
	bash packaging/windows-zip.sh $(WIN_BUILD) $(BUILD)/mkfixture
