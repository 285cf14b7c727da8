# The launcher's code, listed once for every build that compiles it: the
# image and the Windows tests (cmake/windows.cmake) and the fuzz build
# (tests/fuzz), relative to launcher/. Folders from the bottom up; a folder
# includes only folders listed before it (docs/internals.md, "Source layout").
# The image's entry point (launch/main.cpp) and its stand-in C library
# (runtime/freestanding.cpp) are the image's alone.
get_filename_component(launcher_root "${CMAKE_CURRENT_LIST_DIR}/../launcher" ABSOLUTE)
set(launcher_sources
  runtime/runtime.cpp shared/bounded_text.cpp runtime/report_line.cpp runtime/arguments.cpp runtime/retry.cpp
  shared/build_settings.cpp
  process/fatal_reports.cpp process/target_dir.cpp process/runs.cpp process/user_only.cpp
  paths/env_markers.cpp paths/path_spec.cpp paths/exe_identity.cpp paths/child_command_line.cpp paths/folder_tree.cpp paths/folder_volume.cpp paths/long_path.cpp
  attached/attached_lookup.cpp shared/attached_reader.cpp attached/unpack.cpp attached/frames.cpp attached/stamp.cpp
  attached/reused_folder.cpp
  splash/splash.cpp
  launch/role_decision.cpp launch/cleanup.cpp launch/stale_folders.cpp launch/go_ahead.cpp launch/child_launch.cpp launch/dll_handoff.cpp
  launch/launch_sequence.cpp)
list(TRANSFORM launcher_sources PREPEND "${launcher_root}/")
set(launcher_image_sources "${launcher_root}/launch/main.cpp" "${launcher_root}/runtime/freestanding.cpp")
# The settings block's default path spec, the Windows image's.
set_source_files_properties("${launcher_root}/shared/build_settings.cpp" PROPERTIES
  COMPILE_DEFINITIONS "QUARNE_LAUNCHER_TARGET_SPEC=QUARNE_DEFAULT_TARGET_SPEC")

# The pieces both launchers build (launcher/shared/), and the Linux launcher's
# own (launcher/linux/, cmake/linux.cmake). The Windows image's list above
# keeps its own order, which its link follows.
set(launcher_shared_sources shared/bounded_text.cpp shared/build_settings.cpp shared/attached_reader.cpp
  shared/linux_trailer.cpp)
set(launcher_linux_sources linux/main.cpp linux/reports.cpp linux/utf.cpp linux/env_markers.cpp linux/runs.cpp
  linux/path_spec.cpp linux/image_file.cpp linux/folder_tree.cpp linux/unpack.cpp linux/stale_runs.cpp
  linux/program_run.cpp linux/processors.cpp linux/stamp.cpp linux/reused_folder.cpp linux/decode_ahead.cpp)
list(TRANSFORM launcher_shared_sources PREPEND "${launcher_root}/")
list(TRANSFORM launcher_linux_sources PREPEND "${launcher_root}/")
