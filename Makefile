# Two entry points: `make run` and `make test`. Both install what is missing first.
# `make test SANITIZE=address` runs the tests that can run under AddressSanitizer and UBSan,
# `make test SANITIZE=thread` those with threads of our own under ThreadSanitizer; each pass is a
# preset of CMakePresets.json with a build folder of its own (build-asan, build-tsan).
SANITIZE  ?=
DEV_PORT  ?= 47321
JOBS      ?= $(shell nproc)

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
              -DKIVO_EVENT_LOG=ON

.PHONY: all deps configure build run test fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS) -- --no-print-directory

run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kivo kivo-devserver -- --no-print-directory
	@scripts/run-dev $(BUILD_DIR) $(DEV_PORT)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (libFuzzer, clang).
FUZZ_SECONDS ?= 60
fuzz: deps
	@scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
