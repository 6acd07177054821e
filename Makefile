# make test : install what is needed, build, run every test under Wine
# make run  : install, build, and run the main job (the host program against a simulated phone)
BUILD ?= build
JOBS  ?= $(shell nproc)
# SQLite and Crypto++ for the target, built once by scripts/setup and reused while their versions match.
DEPS_CACHE ?= /var/cache/qsyncmltransfer-deps
DEPS := $(DEPS_CACHE)/current

# Quiet output: the build's progress, its warnings and errors, the test summary; no directory
# chatter of the nested makes, no per-target lines.
MAKEFLAGS += --no-print-directory
SHELL := bash
.SHELLFLAGS := -o pipefail -c
CHATTER := ^(\[ *[0-9]+%\] )?(Built target|Scanning dependencies|Consolidate compiler generated)

.PHONY: setup configure build test run clean

setup:
	QSYNC_DEPS_CACHE=$(DEPS_CACHE) bash scripts/setup

configure: setup
	cmake -S . -B $(BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-i686.cmake \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQSYNC_DEPS=$(DEPS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory | { grep -Ev '$(CHATTER)' || true; }

test: build
	cd $(BUILD) && ctest --output-on-failure --progress --timeout 600 -j $(JOBS)

run: build
	bash scripts/run-main-job $(BUILD)

clean:
	rm -rf $(BUILD)
