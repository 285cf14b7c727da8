# libzstd from Debian's source package (unpacked by scripts/fetch-zstd).
#   zstd_decoder: the decoding part only, for the launcher image
#   zstd_full:    decoder and encoder, for test programs and tools
set(QUARNE_ZSTD_SOURCE "${CMAKE_SOURCE_DIR}/build/_deps/zstd" CACHE PATH "libzstd source tree")
if(NOT EXISTS "${QUARNE_ZSTD_SOURCE}/lib/zstd.h")
  message(FATAL_ERROR "libzstd sources not found in ${QUARNE_ZSTD_SOURCE}; run scripts/fetch-zstd")
endif()
set(zstd_lib "${QUARNE_ZSTD_SOURCE}/lib")
file(GLOB zstd_common_sources "${zstd_lib}/common/*.c")
file(GLOB zstd_decompress_sources "${zstd_lib}/decompress/*.c")
file(GLOB zstd_compress_sources "${zstd_lib}/compress/*.c")
# Sort the globs so the archive members, and with them the images, come out the same every time.
list(SORT zstd_common_sources)
list(SORT zstd_decompress_sources)
list(SORT zstd_compress_sources)
set(zstd_definitions ZSTD_LEGACY_SUPPORT=0 ZSTD_DISABLE_ASM=1 ZSTD_NO_TRACE=1 DEBUGLEVEL=0)

add_library(zstd_decoder STATIC ${zstd_common_sources} ${zstd_decompress_sources})
target_include_directories(zstd_decoder SYSTEM PUBLIC "${zstd_lib}")
target_compile_definitions(zstd_decoder PRIVATE ${zstd_definitions})
set_target_properties(zstd_decoder PROPERTIES C_VISIBILITY_PRESET hidden)

if(QUARNE_LINUX_LAUNCHER)
  return()  # the Linux launcher decodes only
endif()

add_library(zstd_full STATIC ${zstd_common_sources} ${zstd_decompress_sources} ${zstd_compress_sources})
target_include_directories(zstd_full SYSTEM PUBLIC "${zstd_lib}")
target_compile_definitions(zstd_full PRIVATE ${zstd_definitions})

# zstd_packer: decoder and encoder with libzstd's worker threads, for quarne-pack.exe.
add_library(zstd_packer STATIC ${zstd_common_sources} ${zstd_decompress_sources} ${zstd_compress_sources})
target_include_directories(zstd_packer SYSTEM PUBLIC "${zstd_lib}")
target_compile_definitions(zstd_packer PRIVATE ${zstd_definitions} ZSTD_MULTITHREAD)
