# Entry points: make build | test | demo | bench | fuzz | install | package. Each one installs
# what is missing first (scripts/setup), so a fresh Debian 12 machine needs
# nothing else.
BUILD     ?= build
HOST_DIR  := $(BUILD)/host
WIN_DIR   := $(BUILD)/win
LINUX_DIR := $(BUILD)/linux
LINUX_ARM_DIR := $(BUILD)/linux-aarch64
FUZZ_DIR  := $(BUILD)/fuzz
BIN_DIR   := $(abspath $(BUILD)/bin)
ZSTD_DIR  := $(abspath $(BUILD)/_deps/zstd)
ARM64_PYTHON_DIR := $(abspath $(BUILD)/_deps/arm64-python)
JOBS      ?= $(shell nproc)
CMAKE_COMMON := -DCMAKE_BUILD_TYPE=Release -DQUARNE_BUILD_TESTS=ON
FUZZ_SECONDS ?= 60
PREFIX    ?= /usr/local

.PHONY: all setup build test demo bench fuzz install package clean

all: build

setup:
	@scripts/setup
	@scripts/fetch-zstd $(ZSTD_DIR)
	@scripts/fetch-arm64-sysroot $(ARM64_PYTHON_DIR)

build: setup
	@cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake $(CMAKE_COMMON) \
	  -DQUARNE_ZSTD_SOURCE=$(ZSTD_DIR) -DQUARNE_BIN_DIR=$(BIN_DIR) >/dev/null
	@cmake --build $(WIN_DIR) -j $(JOBS)
	@cmake -S . -B $(LINUX_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/musl.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DQUARNE_ZSTD_SOURCE=$(ZSTD_DIR) -DQUARNE_BIN_DIR=$(BIN_DIR) >/dev/null
	@cmake --build $(LINUX_DIR) -j $(JOBS)
	@cmake -S . -B $(LINUX_ARM_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/musl-aarch64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DQUARNE_ZSTD_SOURCE=$(ZSTD_DIR) -DQUARNE_BIN_DIR=$(BIN_DIR) >/dev/null
	@cmake --build $(LINUX_ARM_DIR) -j $(JOBS)
	@cmake -S . -B $(HOST_DIR) $(CMAKE_COMMON) -DQUARNE_WIN_BUILD=$(abspath $(WIN_DIR)) \
	  -DQUARNE_BIN_DIR=$(BIN_DIR) -DQUARNE_ARM64_SYSROOT=$(ARM64_PYTHON_DIR) >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(HOST_DIR) --output-on-failure -j $(JOBS)

# Both builds' files, installed by the host build's rules (packer/dist/); DESTDIR is
# honoured.
install: build
	@DESTDIR=$(DESTDIR) cmake --install $(HOST_DIR) --prefix $(PREFIX)

# A .deb of the same files for /usr, written into $(BUILD)/package.
package: build
	@cpack --config $(HOST_DIR)/CPackConfig.cmake -B $(abspath $(BUILD)/package)

demo: build
	@scripts/demo $(BUILD)

bench: build
	@scripts/setup --bench
	@tests/bench/run $(BUILD)

# Not part of `make test`: the launcher's code built for the host with clang's
# fuzzer and sanitizers (tests/fuzz), each target run for FUZZ_SECONDS.
fuzz: setup
	@cmake -S tests/fuzz -B $(FUZZ_DIR) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DQUARNE_ZSTD_SOURCE=$(ZSTD_DIR) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run $(FUZZ_DIR)

clean:
	rm -rf $(BUILD)
