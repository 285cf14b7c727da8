# The packer's sources, built for Linux (cmake/host.cmake) and for Windows
# (cmake/windows.cmake) alike; signing needs osslsigncode and is Linux only.
set(packer_sources
  packer/text/utf.cpp packer/text/entry_name.cpp
  packer/platform/files.cpp packer/platform/staging_folder.cpp
  packer/pe/image.cpp packer/pe/resource_reader.cpp packer/pe/resource_writer.cpp
  packer/format/entry_reader.cpp
  packer/resources/product_settings.cpp packer/resources/version_resource.cpp packer/resources/manifest.cpp
  packer/resources/icons.cpp packer/resources/default_icon.cpp packer/resources/settings_patch.cpp
  packer/commands/app_folder.cpp packer/commands/build.cpp packer/commands/packed_image.cpp
  packer/commands/image_listing.cpp packer/commands/extract.cpp packer/commands/verify.cpp
  packer/cli/options.cpp packer/cli/help.cpp packer/cli/progress_bar.cpp)
list(TRANSFORM packer_sources PREPEND "${CMAKE_SOURCE_DIR}/")
# The attached block's encoder: also built on its own for the format tests,
# the Windows test harness and the fuzzers' seeds.
set(packer_block_encoder_source "${CMAKE_SOURCE_DIR}/packer/format/block_encoder.cpp")
set(packer_main_source "${CMAKE_SOURCE_DIR}/packer/cli/main.cpp")
# Linux only: the POSIX plumbing and signing with osslsigncode. On Windows
# every signing step refuses, and stb is compiled in.
set(packer_linux_sources "${CMAKE_SOURCE_DIR}/packer/platform/posix.cpp"
  "${CMAKE_SOURCE_DIR}/packer/commands/signing.cpp")
set(packer_windows_sources "${CMAKE_SOURCE_DIR}/packer/commands/signing_unavailable.cpp"
  "${CMAKE_SOURCE_DIR}/packer/resources/stb_implementation.cpp")
