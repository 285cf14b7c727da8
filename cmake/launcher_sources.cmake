# The launcher's code, listed once for every build that compiles it: the
# image and the Windows tests (cmake/windows.cmake) and the fuzz build
# (tests/fuzz), relative to launcher/. Folders from the bottom up; a folder
# includes only folders listed before it (docs/internals.md, "Source layout").
# The image's entry point (windows/launch/main.cpp) and its stand-in C library
# (windows/runtime/freestanding.cpp) are the image's alone.
get_filename_component(launcher_root "${CMAKE_CURRENT_LIST_DIR}/../launcher" ABSOLUTE)
set(launcher_sources
  windows/runtime/runtime.cpp common/bounded_text.cpp windows/runtime/report_line.cpp windows/runtime/arguments.cpp windows/runtime/retry.cpp
  windows/runtime/helper_thread.cpp
  common/build_settings.cpp
  windows/process/fatal_reports.cpp windows/process/target_dir.cpp common/run_names.cpp windows/process/runs.cpp windows/process/user_only.cpp windows/process/report_box.cpp
  windows/paths/env_markers.cpp windows/paths/path_spec.cpp common/path_spec.cpp windows/paths/exe_identity.cpp windows/paths/child_command_line.cpp windows/paths/folder_tree.cpp windows/paths/folder_volume.cpp windows/paths/long_path.cpp
  windows/attached/attached_lookup.cpp common/attached_reader.cpp common/entry_name_check.cpp common/decode_ahead.cpp common/frame_walk.cpp windows/attached/unpack.cpp windows/attached/frames.cpp common/stamp_format.cpp windows/attached/stamp.cpp
  windows/attached/reused_folder.cpp
  windows/splash/splash.cpp
  windows/launch/role_decision.cpp windows/launch/cleanup.cpp windows/launch/stale_folders.cpp windows/launch/go_ahead.cpp windows/launch/child_launch.cpp windows/launch/dll_handoff.cpp
  windows/launch/launch_sequence.cpp)
list(TRANSFORM launcher_sources PREPEND "${launcher_root}/")
set(launcher_image_sources "${launcher_root}/windows/launch/main.cpp" "${launcher_root}/windows/runtime/freestanding.cpp")
# The settings block's default path spec, the Windows image's.
set_source_files_properties("${launcher_root}/common/build_settings.cpp" PROPERTIES
  COMPILE_DEFINITIONS "QUARNE_LAUNCHER_TARGET_SPEC=QUARNE_DEFAULT_TARGET_SPEC")

# The pieces both launchers build (launcher/common/), and the Linux launcher's
# own (launcher/linux/, cmake/linux.cmake). The Windows image's list above
# keeps its own order, which its link follows.
set(launcher_common_sources common/bounded_text.cpp common/build_settings.cpp common/attached_reader.cpp
  common/path_spec.cpp common/stamp_format.cpp
  common/frame_walk.cpp common/run_names.cpp common/decode_ahead.cpp common/entry_name_check.cpp)
set(launcher_linux_sources linux/main.cpp linux/reports.cpp linux/utf.cpp linux/env_markers.cpp linux/runs.cpp
  linux/path_spec.cpp linux/image_file.cpp linux/folder_tree.cpp linux/folder_removal.cpp linux/unpack.cpp linux/stale_runs.cpp
  linux/program_run.cpp linux/program_loader.cpp linux/processors.cpp linux/stamp.cpp linux/reused_folder.cpp
  linux/helper_thread.cpp linux/linux_trailer.cpp linux/run_lock.cpp linux/shown_name.cpp linux/run_place.cpp)
list(TRANSFORM launcher_common_sources PREPEND "${launcher_root}/")
list(TRANSFORM launcher_linux_sources PREPEND "${launcher_root}/")
