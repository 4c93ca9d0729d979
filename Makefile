# Thin wrapper over CMake; `make help` lists the targets.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

# CMake's makefiles run make again for every target; the directory lines
# that would come with it say nothing here. Compiler warnings still show.
MAKEFLAGS += --no-print-directory

# The tests are built whenever GoogleTest is there; only the test targets
# insist on it.
# CMAKE_ARGS passes more settings to CMake (CI hides GoogleTest with it).
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOSTLINE_TESTS=ON $(CMAKE_ARGS)
WITH_TESTS = -DLOSTLINE_TESTS_REQUIRED=ON
WITHOUT_TESTS = -DLOSTLINE_TESTS_REQUIRED=OFF

.PHONY: all test demo sanitize clean install package help

all:
	@$(CONFIGURE) $(WITHOUT_TESTS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test:
	@$(CONFIGURE) $(WITH_TESTS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: all
	@BUILD=$(BUILD) bash demo/run-demo.sh

sanitize:
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLOSTLINE_SANITIZE=ON -DLOSTLINE_TESTS=ON $(WITH_TESTS) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) build-asan

# The installed program is stripped; build/lostline keeps its debug
# information.
install:
	@$(CONFIGURE) $(WITHOUT_TESTS) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target lostline lostline_install_files
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --strip

package:
	@$(CONFIGURE) $(WITHOUT_TESTS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target lostline lostline_install_files
	cd $(BUILD) && cpack -G DEB

help:
	@echo "make            build build/lostline, the tools, and the tests when GoogleTest is installed"
	@echo "make test       build and run every test (needs GoogleTest)"
	@echo "make sanitize   build the tests with AddressSanitizer and UBSan in build-asan/ and run them"
	@echo "make demo       build, then run lostline on the demo board in demo/run/ and show the notices"
	@echo "make install    install the stripped program, manual page, README and demo (PREFIX, DESTDIR)"
	@echo "make package    build the Debian package $(BUILD)/lostline_<version>_<arch>.deb"
	@echo "make clean      remove $(BUILD)/ and build-asan/"
	@echo "make help       show this list"
	@echo "Variables: BUILD=$(BUILD) JOBS=$(JOBS) PREFIX=$(PREFIX) DESTDIR=$(DESTDIR) CMAKE_ARGS=$(CMAKE_ARGS)"
