# The Linux side: the packer and host tests. The Windows build's tests are
# pulled into this build's CTest run, so that one `ctest` runs them all.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
add_compile_options(-Wall -Wextra)

include(cmake/packer.cmake)

add_library(block_encoder STATIC ${packer_block_encoder_source})
target_include_directories(block_encoder PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(block_encoder PUBLIC PkgConfig::ZSTD)

# The packer: PE resource writing, the application folder, `quarne-pack`.
set(QUARNE_BIN_DIR "${CMAKE_BINARY_DIR}/bin" CACHE PATH "where quarne-pack and the launcher image are placed")
# Debian's stb (libstb-dev) decodes, scales and encodes the icons.
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
add_library(packer STATIC ${packer_sources} ${packer_linux_sources})
target_link_libraries(packer PUBLIC block_encoder PkgConfig::STB)
add_executable(quarne_pack ${packer_main_source})
target_link_libraries(quarne_pack PRIVATE packer)
set_target_properties(quarne_pack PROPERTIES OUTPUT_NAME quarne-pack RUNTIME_OUTPUT_DIRECTORY "${QUARNE_BIN_DIR}")

# Python makes the man pages (packer/dist/) and runs the tests' PE reader.
find_program(QUARNE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
add_subdirectory(packer/dist)

set(QUARNE_WIN_BUILD "" CACHE PATH "the Windows build tree whose tests join this build's CTest run")
if(QUARNE_WIN_BUILD)
  file(WRITE "${CMAKE_BINARY_DIR}/windows-tests.cmake" "subdirs(\"${QUARNE_WIN_BUILD}\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/windows-tests.cmake")
endif()

if(QUARNE_BUILD_TESTS)
  add_subdirectory(tests/host)
  add_subdirectory(tests/linux)
endif()
add_subdirectory(tests/bench/host)
