# The everyday commands. Each installs what is missing first (scripts/install-deps).
.PHONY: all deps build run test asan-test tsan-test fuzz bench install uninstall deb package-test clean \
        windows-deps windows windows-test windows-bench windows-installer windows-installer-test

FUZZ_SECONDS ?= 60
# make install [PREFIX=/usr/local] [DESTDIR=/staging/root]
PREFIX ?= /usr/local
BUILD_DIR := build/default
MANIFEST := $(BUILD_DIR)/install_manifest.txt

all: build

deps:
	scripts/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	./$(BUILD_DIR)/tallyspot

test: build
	ctest --preset default

asan-test: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The Qt-free layers, whose threads (writing behind, reading ahead) the data race detector
# watches; the windows' suites are left out, as Qt itself is not built for it.
tsan-test: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz
	scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

bench: build
	scripts/install-deps bench
	scripts/run-benchmarks $(BUILD_DIR)

# The program, its desktop entry and its icons; the list of what was installed stays in the
# build folder for uninstall.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# Removes exactly what the last install put in place, as its list says. The list holds paths
# without DESTDIR: a staged install is removed by giving the same DESTDIR again.
uninstall:
	@test -f $(MANIFEST) || { echo "uninstall: $(MANIFEST) not found: nothing was installed from this build" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  target="$(DESTDIR)$$file"; \
	  if [ -e "$$target" ] || [ -L "$$target" ]; then echo "Removing $$target"; rm -f -- "$$target"; fi; \
	done < $(MANIFEST)

# The Debian package, built from a clean copy of the tree; the .deb lands in $(DEB_DIR).
# DEB_BUILD_OPTIONS=nocheck skips the test suite inside the package build.
DEB_DIR := build/deb
deb: deps
	scripts/build-deb $(DEB_DIR)

# Builds the package without its suite, installs it on this machine as a user would, starts
# it, checks what it installed, lints it and purges it. Needs root; CI runs it after make test.
package-test: deps
	tests/package/install-deb.sh $(DEB_DIR)

# Windows, cross-built on Debian: make windows gives build/windows/Tallyspot-<version>-windows-x64.zip
# (Qt, libjpeg-turbo and Google Benchmark for Windows are built once per machine from Debian's
# source packages, into ~/.cache/tallyspot/windows). make windows-test runs every suite built for
# Windows under Wine, and the program's journey on a virtual display; make windows-bench sets the
# imaging benchmarks of both builds side by side.
WINDOWS_DIR := build/windows
windows-deps:
	scripts/install-deps windows

windows: deps windows-deps
	scripts/build-windows $(WINDOWS_DIR)

windows-test: windows
	scripts/test-windows $(WINDOWS_DIR)

windows-bench: build windows
	scripts/install-deps bench
	scripts/compare-windows-benchmarks $(BUILD_DIR) $(WINDOWS_DIR)/build

# The Windows installer, build/windows/Tallyspot-<version>-setup.exe, made with NSIS from the same
# files as the zip. make windows-installer-test installs it under Wine for the current user and
# for all users, upgrades and removes it, and runs the zip's program from a drive of its own.
windows-installer: windows
	scripts/build-windows-installer $(WINDOWS_DIR)/build $(WINDOWS_DIR)

windows-installer-test: windows-installer
	scripts/test-windows-installer $(WINDOWS_DIR)

clean:
	rm -rf build
