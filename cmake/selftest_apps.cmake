# The small applications `quarne-pack.exe selftest` carries and packs on the
# machine it checks: a DLL main, a plug-in it loads by bare name, a console
# program and a GUI program (packer/commands/selftest_apps). They are built
# here and their bytes compiled into quarne-pack.exe as a generated source.
set(selftest_apps "${CMAKE_SOURCE_DIR}/packer/commands/selftest_apps")
add_library(selftest_report STATIC "${selftest_apps}/report.cpp")
target_include_directories(selftest_report PUBLIC "${CMAKE_SOURCE_DIR}")
add_library(selftest_main SHARED "${selftest_apps}/dll_main.cpp")
add_library(selftest_plugin SHARED "${selftest_apps}/plugin.cpp")
add_executable(selftest_console "${selftest_apps}/console_program.cpp")
add_executable(selftest_gui WIN32 "${selftest_apps}/gui_program.cpp")
set(selftest_app_targets selftest_main selftest_plugin selftest_console selftest_gui)
foreach(app IN LISTS selftest_app_targets)
  target_link_libraries(${app} PRIVATE selftest_report)
  target_link_options(${app} PRIVATE -s)
  # Beside the build's other objects, not in bin/: they reach users inside quarne-pack.exe only.
  set_target_properties(${app} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/selftest_apps")
endforeach()

target_link_options(selftest_console PRIVATE -municode)
target_link_options(selftest_gui PRIVATE -municode)

set(selftest_payloads_source "${CMAKE_CURRENT_BINARY_DIR}/selftest_apps/selftest_payloads.cpp")
add_custom_command(OUTPUT "${selftest_payloads_source}"
  COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${selftest_payloads_source}"
    "-DPAYLOADS=dll_main=$<TARGET_FILE:selftest_main>|plugin=$<TARGET_FILE:selftest_plugin>|console_program=$<TARGET_FILE:selftest_console>|gui_program=$<TARGET_FILE:selftest_gui>"
    -P "${CMAKE_SOURCE_DIR}/cmake/embed_payloads.cmake"
  DEPENDS ${selftest_app_targets} "${CMAKE_SOURCE_DIR}/cmake/embed_payloads.cmake"
  COMMENT "Embedding the selftest's applications"
  VERBATIM)
