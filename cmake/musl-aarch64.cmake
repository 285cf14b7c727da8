# The aarch64 Linux launcher's toolchain: cmake/musl.cmake for aarch64, with
# Debian's cross compilers (gcc-aarch64-linux-gnu, g++-aarch64-linux-gnu) and
# musl for arm64 through multiarch (musl-dev:arm64).
set(QUARNE_LINUX_MACHINE aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
