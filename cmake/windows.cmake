# The Windows side: the launcher image, test programs and examples, all
# cross-built with mingw-w64 and run under Wine.
include(cmake/zstd.cmake)

set(QUARNE_BIN_DIR "${CMAKE_BINARY_DIR}/bin" CACHE PATH "where the launcher image is placed")
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0601 PSAPI_VERSION=2 WIN32_LEAN_AND_MEAN)
add_compile_options(-Wall -Wextra)
add_link_options(-static)

# The launcher's code, linked by the image and by the test programs alike.
include(cmake/launcher_sources.cmake)
add_library(launcher_core STATIC ${launcher_sources})
target_include_directories(launcher_core PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(launcher_core PUBLIC zstd_decoder)
target_compile_options(launcher_core PRIVATE -fno-exceptions -fno-rtti)
# ON: the application's DLLs are searched in the platform's order, this image's
# folder and PATH included (docs/security.md says what that costs).
option(QUARNE_CLASSIC_DLL_SEARCH "search the application's DLLs in the platform's order" OFF)
target_compile_definitions(launcher_core PRIVATE QUARNE_CLASSIC_DLL_SEARCH=$<BOOL:${QUARNE_CLASSIC_DLL_SEARCH}>)

# The image links no C runtime: it imports from KERNEL32.dll only (SHELL32.dll is
# loaded when a folder placeholder needs it).
add_executable(quarne_launcher WIN32 ${launcher_image_sources})
target_link_libraries(quarne_launcher PRIVATE launcher_core)
target_compile_options(quarne_launcher PRIVATE -fno-exceptions -fno-rtti -fno-builtin)
target_link_options(quarne_launcher PRIVATE -nostdlib -nostartfiles -e launcher_start -s
  -Wl,--dynamicbase,--high-entropy-va,--nxcompat,--tsaware,--no-insert-timestamp
  -Wl,--major-subsystem-version,6,--minor-subsystem-version,0,--major-os-version,6,--minor-os-version,0
  "SHELL:-Xlinker --stack -Xlinker 0x100000,0x1000" "SHELL:-Xlinker --heap -Xlinker 0x100000,0x1000")
target_link_libraries(quarne_launcher PRIVATE kernel32 gcc)
set_target_properties(quarne_launcher PROPERTIES OUTPUT_NAME quarne-launcher)
add_custom_command(TARGET quarne_launcher POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QUARNE_BIN_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:quarne_launcher>" "${QUARNE_BIN_DIR}/quarne-launcher.exe")

# quarne-pack.exe: the packer built for Windows, with stb (Debian's headers)
# compiled in. Signing answers that it needs the Linux build.
set(stb_include_dir /usr/include/stb)
if(NOT EXISTS "${stb_include_dir}/stb_image.h")
  message(FATAL_ERROR "stb headers not found in ${stb_include_dir}; run scripts/setup")
endif()
include(cmake/packer.cmake)
include(cmake/selftest_apps.cmake)
add_executable(quarne_pack_windows ${packer_sources} ${packer_block_encoder_source} ${packer_windows_sources}
  "${selftest_payloads_source}" ${packer_main_source})
target_include_directories(quarne_pack_windows PRIVATE "${CMAKE_SOURCE_DIR}")
# xxHash (Debian's libxxhash-dev) is compiled in from its one header, which
# lies among the host's headers: a copy of it alone goes on the include path.
if(NOT EXISTS /usr/include/xxhash.h)
  message(FATAL_ERROR "xxhash.h not found in /usr/include; run scripts/setup")
endif()
configure_file(/usr/include/xxhash.h "${CMAKE_BINARY_DIR}/xxhash/xxhash.h" COPYONLY)
target_include_directories(quarne_pack_windows SYSTEM PRIVATE "${stb_include_dir}" "${CMAKE_BINARY_DIR}/xxhash")
target_link_libraries(quarne_pack_windows PRIVATE zstd_packer)
set_target_properties(quarne_pack_windows PROPERTIES OUTPUT_NAME quarne-pack)
target_link_options(quarne_pack_windows PRIVATE -municode)  # wmain: the arguments in UTF-16
add_custom_command(TARGET quarne_pack_windows POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QUARNE_BIN_DIR}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:quarne_pack_windows>" "${QUARNE_BIN_DIR}/quarne-pack.exe")

# The tests' own Wine prefix inside the build tree, made once per build
# (the demo and the benchmarks make their own, see scripts/wine-server).
set(QUARNE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(wine_run "${CMAKE_BINARY_DIR}/wine-run")
configure_file(cmake/wine-run.in "${wine_run}" @ONLY FILE_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_command(OUTPUT "${QUARNE_WINEPREFIX}/system.reg"
  COMMAND "${wine_run}" wineboot -i
  COMMAND "${wine_run}" wineserver -k
  COMMAND "${wine_run}" wineserver -w
  COMMENT "Creating the Wine prefix for tests")
add_custom_target(wine_prefix ALL DEPENDS "${QUARNE_WINEPREFIX}/system.reg")
set(CMAKE_CROSSCOMPILING_EMULATOR "${wine_run}")

if(QUARNE_BUILD_TESTS)
  add_subdirectory(tests/win)
endif()
add_subdirectory(examples)
add_subdirectory(tests/bench)
