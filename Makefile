# Two entry points: `make run` and `make test`. Both install what is missing first.
# `make test SANITIZE=address` runs the tests that can run under AddressSanitizer and UBSan,
# `make test SANITIZE=thread` those with threads of our own under ThreadSanitizer; each pass is a
# preset of CMakePresets.json with a build folder of its own (build-asan, build-tsan).
# `make test WERROR=ON` makes every compiler warning an error, as CI does.
SANITIZE  ?=
DEV_PORT  ?= 47321
WERROR    ?= OFF
JOBS      ?= $(shell nproc)
# `make install` and `make package` build for real use (the Kivo server, no test programs) in a
# tree of their own. Updates are accepted only when signed by the key given here:
#   make install KIVO_UPDATE_PUBKEY=$$(base64 -w0 minisign.pub) [PREFIX=/usr/local]
RELEASE_DIR ?= build-release
PREFIX    ?= $(HOME)/.local
KIVO_UPDATE_PUBKEY ?=

ifeq ($(SANITIZE),)
  PRESET := default
else ifeq ($(SANITIZE),address)
  PRESET := asan
else ifeq ($(SANITIZE),thread)
  PRESET := tsan
else
  $(error SANITIZE is address or thread)
endif
BUILD_DIR := $(if $(filter default,$(PRESET)),build,build-$(PRESET))

CMAKE_FLAGS = -DKIVO_SERVER_URL=http://127.0.0.1:$(DEV_PORT) \
              -DKIVO_UPDATE_ENDPOINT=http://127.0.0.1:$(DEV_PORT)/desktop/latest.json \
              -DKIVO_DEV_UPDATE_KEY=ON \
              -DKIVO_EVENT_LOG=ON \
              -DKIVO_WERROR=$(WERROR)

RELEASE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DKIVO_BUILD_TESTS=OFF -DKIVO_UPDATE_PUBKEY=$(KIVO_UPDATE_PUBKEY)

.PHONY: all deps configure build run demo test fuzz release install uninstall package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) -- --no-print-directory

# With a display, Kivo for you to use; without one there is nobody to press the keys, so the demo.
run: configure
ifeq ($(strip $(DISPLAY)),)
	@echo "make run: no display here: running the demo on a virtual desktop instead (make demo)"
	@$(MAKE) --no-print-directory demo
else
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kivo kivo-devserver -- --no-print-directory
	@scripts/run-dev $(BUILD_DIR) $(DEV_PORT)
endif

demo: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kivo kivo-demo -- --no-print-directory
	@scripts/demo $(BUILD_DIR)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (libFuzzer, clang).
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

release: deps
	@cmake -S . -B $(RELEASE_DIR) $(RELEASE_FLAGS) >/dev/null
	@cmake --build $(RELEASE_DIR) -j $(JOBS) --target kivo -- --no-print-directory

# The executable, its desktop entry, D-Bus service, icons (hicolor theme), metainfo, man page and
# documents under $(PREFIX); `make uninstall` takes them away again (with the same PREFIX), and
# the autostart entry launch at login wrote, leaving the user's settings and history.
install: release
	@scripts/install $(RELEASE_DIR) $(PREFIX)

uninstall:
	@scripts/uninstall $(RELEASE_DIR) $(PREFIX) $$(sed -n 's/^KIVO_APP_ID:STRING=//p' $(RELEASE_DIR)/CMakeCache.txt)

# A Debian package (installs under /usr) in $(RELEASE_DIR).
package: release
	@cd $(RELEASE_DIR) && cpack -G DEB

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) build-asan build-tsan build-fuzz
