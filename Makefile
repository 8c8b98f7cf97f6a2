# One entry point for a fresh Debian machine:
#   make test   installs what is missing, builds both presets, runs the host
#               tests natively and the Windows tests under Wine.
#   make build  builds both presets without running tests.
#   make demo   installs what is missing, builds the host programs and runs
#               the whole system in a throwaway sandbox (scripts/demo).
#   make bench  builds the host-release preset, runs every benchmark and
#               prints one table of figures (doc/benchmarks/README.md).
#   make package  builds the windows-release preset reproducibly, signs its
#               programs and packs them in build/package/Glent-<version>-x64.msi
#               (scripts/make-package; GLENT_VERSION, SIGN_CERT, SIGN_KEY,
#               SIGN_CA below).
SHELL := /bin/bash
JOBS ?= $(shell nproc)
WINEPREFIX ?= $(CURDIR)/build/wineprefix
export WINEPREFIX
export WINEDEBUG ?= -all
export WINEDLLOVERRIDES ?= mscoree,mshtml=

.PHONY: test deps build build-host build-windows test-host test-windows wineprefix demo bench clean \
	build-fuzz fuzz test-fuzz

test: deps build test-host test-windows test-package test-fuzz

deps:
	./scripts/install-deps

build: build-host build-windows

build-host:
	cmake --preset host
	cmake --build --preset host -j $(JOBS)

build-windows:
	cmake --preset windows
	cmake --build --preset windows -j $(JOBS)

# Every host program is built with AddressSanitizer (its LeakSanitizer
# included) and UndefinedBehaviorSanitizer. Their reports go to files, so a
# leak or fault in a program that a test starts as a child (whose exit
# status or standard error the test may not look at) still fails the run.
SANITIZER_LOGS := $(CURDIR)/build/host/sanitizer-logs
test-host: build-host
	rm -rf "$(SANITIZER_LOGS)"; mkdir -p "$(SANITIZER_LOGS)"
	cd build/host && \
	  ASAN_OPTIONS=log_path="$(SANITIZER_LOGS)/asan" \
	  UBSAN_OPTIONS=log_path="$(SANITIZER_LOGS)/ubsan":print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 300; rc=$$?; \
	if [ -n "$$(ls -A "$(SANITIZER_LOGS)")" ]; then \
	  echo "sanitizer reports from programs the tests ran:"; cat "$(SANITIZER_LOGS)"/*; rc=1; fi; \
	exit $$rc

# A throwaway prefix, booted once. Without an X server Wine 8 has no
# display driver at all and no program can make a window; the null driver
# lets enrollui's hidden session-end window exist, so its test can send it
# the messages of a logoff (set on every run, so an older prefix gets it).
wineprefix:
	@if [ ! -f "$(WINEPREFIX)/system.reg" ]; then \
	  rm -rf "$(WINEPREFIX)"; mkdir -p "$(WINEPREFIX)"; \
	  echo "creating WINEPREFIX $(WINEPREFIX)"; wineboot -i >/dev/null 2>&1; \
	  wineserver -w; fi
	@grep -q '"Graphics"="null"' "$(WINEPREFIX)/user.reg" || { \
	  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1; \
	  wineserver -w; }

# A persistent wineserver spares every test program the server's start-up.
# Wine's background services (services.exe, explorer, winedevice) start with
# the first program and inherit its standard streams; started here with
# /dev/null they cannot hold a test's output pipe open after the test ends
# (ctest's discovery would wait for that pipe until its timeout). The server
# is ended whatever the outcome. A test program that Wine failed to start
# (it failed without any output) is run once more; see
# scripts/rerun-silent-failures. The run is serial: under Wine the fixed
# folders (C:\Program Files\Glent, C:\ProgramData\Glent) are the prefix's
# real ones, shared by every test program, where the host tests each get a
# private GLENT_SYSROOT. The Windows HTTP tests talk to a loopback server
# from the host build (GLENT_HOST_BIN_DIR), so the host build comes first.
test-windows: build-host build-windows wineprefix
	wineserver -p; \
	wine cmd /c exit </dev/null >/dev/null 2>&1; \
	cd build/windows && ctest -j 1 --output-on-failure --timeout 300; rc=$$?; cd ../..; \
	if [ $$rc -ne 0 ]; then ./scripts/rerun-silent-failures build/windows; rc=$$?; fi; \
	wineserver -k || true; exit $$rc

# The Windows package. Two builds of one commit give the same programs: the
# preset maps the build's folders and leaves out the link time
# (cmake/GlentReproducible.cmake), and any time the compiler must write is
# the commit's. Signing: SIGN_CERT and SIGN_KEY name the PEM certificate and
# key (the release key stays outside the tree), SIGN_CA what the signatures
# are verified against (default SIGN_CERT); with none given a throwaway test
# certificate under build/test-signing/ is made and used. SIGN_TSA names an
# RFC 3161 time-stamping service (SIGN_TSA_CA what its stamps are verified
# against, default the system's CA bundle); SIGN_COMMERCIAL=1 signs for the
# commercial purpose of an organisation's certificate. See
# scripts/make-package.
SIGN_CERT ?=
SIGN_KEY ?=
SIGN_CA ?=
SIGN_TSA ?=
SIGN_TSA_CA ?=
SIGN_COMMERCIAL ?=
export SIGN_CERT SIGN_KEY SIGN_CA SIGN_TSA SIGN_TSA_CA SIGN_COMMERCIAL
RELEASE_PROGRAMS := agentsvc enrollui glent-doctor
.PHONY: package build-release test-package

# The version: GLENT_VERSION of the release build's CMake cache, one
# setting for the programs and the package. `make package GLENT_VERSION=V`
# sets it (and it stays set for later runs of that build folder); without
# it the cache keeps what it holds, at first the default of
# cmake/GlentBuildIdentity.cmake. make-package refuses programs that carry
# another version than the cache's.
GLENT_VERSION ?=
# Every time the release writes is the commit's.
COMMIT_TIME := $(shell git -c safe.directory=$(CURDIR) log -1 --format=%ct 2>/dev/null || echo 0)

# ccache's base_dir (CCACHE_BASEDIR) hands the compiler relative source
# paths, which the folder maps cannot reach and which differ from a build
# without it; the release build goes without it.
build-release:
	cmake --preset windows-release $(if $(GLENT_VERSION),-DGLENT_VERSION=$(GLENT_VERSION))
	env -u CCACHE_BASEDIR SOURCE_DATE_EPOCH=$(COMMIT_TIME) \
	  cmake --build --preset windows-release -j $(JOBS) --target $(RELEASE_PROGRAMS)

package: deps build-release
	SOURCE_DATE_EPOCH=$(COMMIT_TIME) ./scripts/make-package build/windows-release build/package

# The package under Wine's msiexec, after the Windows tests (it needs the
# stand-ins of the windows build and installs into a copy of the prefix);
# its tables, for what Wine's msiexec ignores; the check that no build
# folder or time reached the release programs or the package; and what an
# estate reads from the programs: version resources, hardening, the bill of
# materials, time-stamped signatures (check_release_programs.sh).
test-package: package build-windows wineprefix
	./packaging/tests/check_reproducible_inputs.sh . build/windows-release build/package
	./packaging/tests/check_package_tables.sh build/windows-release build/package
	./packaging/tests/check_release_programs.sh build/windows-release build/package
	./packaging/tests/wine_install_test.sh build/windows-release build/package build/windows/bin

# libFuzzer targets (fuzz/, clang 19). `make fuzz` fuzzes each target for
# FUZZ_SECONDS; `make test` replays every kept input and fuzzes each target
# for FUZZ_TEST_SECONDS, so a crash found once stays found.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 3

build-fuzz:
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers

fuzz: build-fuzz
	./scripts/run-fuzzers --seconds $(FUZZ_SECONDS) build/fuzz

test-fuzz: build-fuzz
	./scripts/run-fuzzers --seconds $(FUZZ_TEST_SECONDS) build/fuzz

# The demo builds only the host programs it runs, in build/host; its
# sandbox, logs and screenshot go to build/demo.
demo: deps
	./scripts/demo

# The window benchmark compares with Playwright driving the same Chromium;
# playwright-core (no browser download) goes to build/playwright, never into
# the tree.
bench: deps
	@if [ ! -d build/playwright/node_modules/playwright-core ]; then \
	  mkdir -p build/playwright && npm install --silent --no-audit --no-fund \
	    --prefix build/playwright playwright-core || \
	  echo "bench: playwright-core not installed; its comparison is left out"; fi
	cmake --preset host-release
	cmake --build --preset host-release -j $(JOBS)
	./scripts/run-benchmarks build/host-release

clean:
	rm -rf build
