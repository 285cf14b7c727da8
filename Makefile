# Entry points: make build | test | demo | bench. Each one installs what is
# missing first (scripts/setup), so a fresh Debian 12 machine needs nothing else.
BUILD     ?= build
HOST_DIR  := $(BUILD)/host
WIN_DIR   := $(BUILD)/win
BIN_DIR   := $(abspath $(BUILD)/bin)
ZSTD_DIR  := $(abspath $(BUILD)/_deps/zstd)
JOBS      ?= $(shell nproc)
CMAKE_COMMON := -DCMAKE_BUILD_TYPE=Release -DQUARNE_BUILD_TESTS=ON

.PHONY: all setup build test demo bench clean

all: build

setup:
	@scripts/setup
	@scripts/fetch-zstd $(ZSTD_DIR)

build: setup
	@cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_COMMON) \
	  -DQUARNE_ZSTD_SOURCE=$(ZSTD_DIR) -DQUARNE_BIN_DIR=$(BIN_DIR) >/dev/null
	@cmake --build $(WIN_DIR) -j $(JOBS)
	@cmake -S . -B $(HOST_DIR) $(CMAKE_COMMON) -DQUARNE_WIN_BUILD=$(abspath $(WIN_DIR)) \
	  -DQUARNE_BIN_DIR=$(BIN_DIR) >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD)

bench: build
	@bench/run $(BUILD)

clean:
	rm -rf $(BUILD)
