# The packer's sources, built for Linux (cmake/host.cmake) and for Windows
# (cmake/windows.cmake) alike.
#
# packer/ is in wings, one job each, lowest first. A wing includes the root
# (packer/errors.h, packer/byte_order.h, packer/image_platform.h), the shared format/ headers and the
# wings below it, never one above it:
#   text       UTF-8 and UTF-16, paths as UTF-8 text, names shown safe in messages, entry name rules, NTFS short names, JSON strings
#   platform   whole files, POSIX plumbing, the staging folder for outputs and what stands at an output path, file times and names as the system has them, SOURCE_DATE_EPOCH
#   pe         PE32+ headers, the resource section reader and writer, imports
#   elf        Linux mains (ELF executables for x86-64, "#!" scripts), the Linux image's trailer,
#              an ELF file's dynamic section and the run path patch
#   deps       the libraries a folder needs, found as the platforms' loaders find them
#   stream     the attached block: entry stream and frame encoder, frame planning and block assembly, entry reader
#   folder     the application folder read as entries
#   resources  build settings, version resource, manifest, icons, settings block patch
#   image      a packed image read back: its platform, settings, resources and block, for list, extract and verify
#   commands   build, sign, list, extract, verify, selftest
#   cli        main, option parsing, help texts, the progress bar
# scripts/check-layers checks it (and the launcher's layers).
set(packer_sources
  packer/text/utf.cpp packer/text/entry_name.cpp packer/text/target_path_spec.cpp packer/text/json_text.cpp packer/text/shown_text.cpp packer/text/short_name.cpp
  packer/platform/files.cpp packer/platform/file_times.cpp packer/platform/source_date.cpp packer/platform/staging_folder.cpp packer/platform/own_executable.cpp packer/platform/native_names.cpp packer/platform/output_kind.cpp packer/platform/processors.cpp
  packer/pe/image.cpp packer/pe/resource_reader.cpp packer/pe/resource_writer.cpp packer/pe/imports.cpp
  packer/elf/linux_image.cpp packer/elf/dynamic.cpp packer/elf/library_path_patch.cpp
  packer/deps/ld_cache.cpp packer/deps/dependencies.cpp
  packer/stream/entry_reader.cpp packer/stream/image_id.cpp packer/stream/similar_files.cpp packer/stream/app_file.cpp
  packer/stream/frame_plan.cpp packer/stream/block_assembly.cpp
  packer/folder/app_folder.cpp
  packer/resources/product_settings.cpp packer/resources/version_resource.cpp packer/resources/manifest.cpp
  packer/resources/png_file.cpp packer/resources/icons.cpp packer/resources/splash_picture.cpp packer/resources/brought_in_list.cpp
  packer/resources/default_icon.cpp packer/resources/settings_patch.cpp packer/resources/program_main.cpp
  packer/image/packed_image.cpp packer/commands/bundled_deps.cpp packer/commands/build.cpp
  packer/commands/image_listing.cpp packer/commands/extract.cpp packer/commands/verify.cpp
  packer/cli/options.cpp packer/cli/help.cpp packer/cli/progress_bar.cpp packer/cli/launcher_location.cpp)
list(TRANSFORM packer_sources PREPEND "${CMAKE_SOURCE_DIR}/")
# `quarne-pack --version` prints the project's version.
set_property(SOURCE "${CMAKE_SOURCE_DIR}/packer/cli/help.cpp" APPEND PROPERTY
  COMPILE_DEFINITIONS "QUARNE_VERSION=\"${PROJECT_VERSION}\"")
# The attached block's encoder: also built on its own for the format tests,
# the Windows test harness and the fuzzers' seeds.
set(packer_block_encoder_source "${CMAKE_SOURCE_DIR}/packer/stream/block_encoder.cpp")
set(packer_main_source "${CMAKE_SOURCE_DIR}/packer/cli/main.cpp" "${CMAKE_SOURCE_DIR}/packer/platform/program_entry.cpp")
# Linux only: the POSIX plumbing and signing with osslsigncode; the selftest
# answers that it runs on Windows. On Windows every signing step refuses, stb
# is compiled in, and the selftest runs images (with the applications it
# carries, cmake/selftest_apps.cmake).
set(packer_linux_sources "${CMAKE_SOURCE_DIR}/packer/platform/posix.cpp"
  "${CMAKE_SOURCE_DIR}/packer/commands/signing.cpp" "${CMAKE_SOURCE_DIR}/packer/commands/selftest_unavailable.cpp")
set(packer_windows_sources "${CMAKE_SOURCE_DIR}/packer/commands/signing_unavailable.cpp"
  "${CMAKE_SOURCE_DIR}/packer/resources/stb_implementation.cpp"
  "${CMAKE_SOURCE_DIR}/packer/platform/windows_runs.cpp" "${CMAKE_SOURCE_DIR}/packer/commands/selftest.cpp")
