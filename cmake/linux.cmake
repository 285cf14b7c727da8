# The Linux launcher: a static ELF built with musl (cmake/musl.cmake), for
# x86-64 or, with cmake/musl-aarch64.cmake, for aarch64, from the shared
# pieces and launcher/linux/, with libzstd's decoding part from Debian's
# source package, as the Windows image has it.
include(cmake/zstd.cmake)

set(QUARNE_BIN_DIR "${CMAKE_BINARY_DIR}/bin" CACHE PATH "where the launcher is placed")
include(cmake/launcher_sources.cmake)
add_executable(quarne_launcher_linux ${launcher_common_sources} ${launcher_linux_sources})
target_include_directories(quarne_launcher_linux PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(quarne_launcher_linux PRIVATE zstd_decoder)
# Wide characters are UTF-16 units, as in the Windows image: the shared code
# reads names and settings the same way on both.
target_compile_options(quarne_launcher_linux PRIVATE -Wall -Wextra -fshort-wchar -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -ffunction-sections -fdata-sections)
target_compile_options(zstd_decoder PRIVATE -ffunction-sections -fdata-sections)
set_source_files_properties("${launcher_root}/common/build_settings.cpp" PROPERTIES
  COMPILE_DEFINITIONS "QUARNE_LAUNCHER_TARGET_SPEC=QUARNE_DEFAULT_LINUX_TARGET_SPEC")
# Linked as C: nothing of libstdc++ is needed at run time. The x86-64 one
# keeps its plain name; another machine's is named after it.
set(launcher_name quarne-launcher-linux)
if(NOT QUARNE_LINUX_MACHINE STREQUAL "x86_64")
  set(launcher_name quarne-launcher-linux-${QUARNE_LINUX_MACHINE})
endif()
set_target_properties(quarne_launcher_linux PROPERTIES LINKER_LANGUAGE C OUTPUT_NAME ${launcher_name}
  RUNTIME_OUTPUT_DIRECTORY "${QUARNE_BIN_DIR}")
target_link_options(quarne_launcher_linux PRIVATE -static -s -Wl,--gc-sections -pthread)
