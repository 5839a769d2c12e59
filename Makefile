# Two entry points: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
DEV_PORT  ?= 47321
JOBS      ?= $(shell nproc)

CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo \
              -DKIVO_SERVER_URL=http://127.0.0.1:$(DEV_PORT) \
              -DKIVO_UPDATE_ENDPOINT=http://127.0.0.1:$(DEV_PORT)/desktop/latest.json \
              -DKIVO_DEV_UPDATE_KEY=ON \
              -DKIVO_EVENT_LOG=ON

.PHONY: all deps configure build run test clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) -- --no-print-directory

run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target kivo kivo-devserver -- --no-print-directory
	@scripts/run-dev $(BUILD_DIR) $(DEV_PORT)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
