SHELL := /bin/bash
# The two commands of the README: `make run` and `make test`. Both install what
# is missing on a Debian 12 machine first.
JOBS ?= 2
WERROR ?= OFF
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 20
# The real Codex CLI and Claude Code for the tests that run against them.
PEERS ?= $(HOME)/.cache/meterly-peers
# ccache where the set-up installed it (asked when cmake runs, after the
# set-up): the update test's newer release, these sources at another version,
# then compiles only the file that holds the version.
LAUNCHER = $$(command -v ccache >/dev/null && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR := $(CURDIR)
CMAKE_FLAGS = -DMETERLY_WERROR=$(WERROR) -DMETERLY_PEERS_DIR=$(PEERS) $(LAUNCHER)

.PHONY: all setup setup-test peers build run check test test-release test-asan fuzz test-package bench dist package clean

all: build

# What building and running need; setup-test adds the test tools.
setup:
	scripts/setup-debian.sh run

setup-test:
	scripts/setup-debian.sh test

peers: setup-test
	scripts/install-peers.sh $(PEERS)

build: setup-test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMETERLY_TESTS=ON -DMETERLY_BENCHMARKS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# Only what running needs (the executable and its Qt module), then the tray
# application.
run: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DMETERLY_TESTS=OFF -DMETERLY_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target meterly meterly_ui
	$(BUILD)/bin/meterly

# The quick loop while editing: the unit tests and the quicker window tests of
# the release build (no peers, no ASan, no package).
check: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) -L 'unit|window' -LE 'slow|peers'

test: test-release test-asan fuzz test-package

test-release: build peers
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The real peers and the slow window tests (polybar, LXQt, sway, notifications,
# the update end to end) run in the release pass: under ASan they would only take
# longer, the GUI and update code they drive running under ASan in the other
# window tests and the unit tests. The update test's newer release (a Release
# build of these sources) is the one the release pass built. Line tables only
# (-g1): a report still names file and line, and the build is lighter.
test-asan: setup-test peers
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DMETERLY_SANITIZE=ON $(CMAKE_FLAGS) -DMETERLY_BENCHMARKS=OFF \
	  -DMETERLY_NEWER_RELEASE_BUILD=$(abspath $(BUILD))-newer-release
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS) -LE 'peers|slow'

# The libFuzzer targets, built with clang under ASan/UBSan, each run briefly
# from the seeds in tests/fuzz/seeds.
fuzz: setup-test
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMETERLY_SANITIZE=ON \
	  -DMETERLY_FUZZ=ON -DMETERLY_TESTS=OFF -DMETERLY_BENCHMARKS=OFF -DMETERLY_WERROR=$(WERROR)
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzzers
	for target in TerminalScreenFuzz:terminal UsageScreenFuzz:screen StatusLineFuzz:statusline SettingsFuzz:settings \
	  CodexFuzz:codex UpdateFeedFuzz:update CopilotFuzz:copilot PreferencesFuzz:preferences GeminiFuzz:gemini; do \
	  name=$${target%%:*}; seeds=$${target##*:}; corpus=$$(mktemp -d); \
	  cp tests/fuzz/seeds/$$seeds/* "$$corpus"/; \
	  log=$$(mktemp); \
	  if ! $(FUZZ_BUILD)/tests/fuzz/$$name -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	      -artifact_prefix=$(FUZZ_BUILD)/ "$$corpus" >"$$log" 2>&1; then \
	    grep -v '^#[0-9]' "$$log" | tail -60; exit 1; \
	  fi; \
	  echo "$$name:"; tail -3 "$$log"; rm -rf "$$corpus" "$$log"; \
	done

# A release archive: the install tree (bin/, lib/, share/) as a gzip'd tar in
# dist/. VERSION=1.4.0 sets the version; with SIGNING_KEY=<secret key file of
# meterly-sign> and RELEASE_URL=<where the archive will be published>, the
# signed update feed is written beside it.
DIST_BUILD ?= build-dist
VERSION ?= $(shell awk '/^project/ {print $$3; exit}' CMakeLists.txt)
dist: setup
	cmake -S . -B $(DIST_BUILD) -DCMAKE_BUILD_TYPE=Release -DMETERLY_TESTS=OFF -DMETERLY_BENCHMARKS=OFF \
	  -DMETERLY_SIGN_TOOL=ON -DMETERLY_VERSION=$(VERSION) -DMETERLY_WERROR=$(WERROR)
	cmake --build $(DIST_BUILD) -j$(JOBS)
	rm -rf $(DIST_BUILD)/stage
	cmake --install $(DIST_BUILD) --prefix $(abspath $(DIST_BUILD))/stage
	mkdir -p dist
	tar -C $(DIST_BUILD)/stage -czf dist/meterly-$(VERSION)-linux-x86_64.tar.gz bin lib share
	@echo "dist/meterly-$(VERSION)-linux-x86_64.tar.gz"
	@if [ -n "$(SIGNING_KEY)" ]; then \
	  $(DIST_BUILD)/bin/meterly-sign feed "$(SIGNING_KEY)" dist/meterly-$(VERSION)-linux-x86_64.tar.gz $(VERSION) \
	    $(VERSION) "$(RELEASE_URL)/meterly-$(VERSION)-linux-x86_64.tar.gz" > dist/feed.json && echo dist/feed.json; \
	fi

# The Debian package: build-package/meterly_<version>_<arch>.deb.
PACKAGE_BUILD ?= build-package
package: setup
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DMETERLY_TESTS=OFF -DMETERLY_BENCHMARKS=OFF \
	  -DMETERLY_VERSION=$(VERSION) -DMETERLY_WERROR=$(WERROR)
	cmake --build $(PACKAGE_BUILD) -j$(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/*.deb

# lintian, the package's contents, and (as root) install, run and remove: the
# package packed from the release build the tests just ran (`make package`
# builds its own from scratch, for a release).
test-package: build
	rm -f $(BUILD)/meterly_*.deb
	cd $(BUILD) && cpack -G DEB
	scripts/test-package.sh $(BUILD)

# Every benchmark, each printing its figures beside its anchor and goal; the
# bridge, probe, tray and install benchmarks fail when they miss theirs, after
# the others have run (-k).
bench: build
	cmake --build $(BUILD) --target bench-bridge bench-terminal bench-probe bench-tray bench-install bench-history \
	  bench-popover-history -- -k

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(DIST_BUILD) $(PACKAGE_BUILD) dist
