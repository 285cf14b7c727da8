# The CMake package of Quarne Onefile, installed in <prefix>/lib/cmake/QuarneOnefile:
#
#   find_package(QuarneOnefile CONFIG REQUIRED)
#   quarne_add_onefile(<name> <main-target>
#                      [FILES file...] [DIRECTORIES folder...]
#                      [COMPANY text] [PRODUCT text] [VERSION A.B.C.D] [ICON png...]
#                      [TARGET_SPEC spec | CACHED]
#                      [SIGN_CERT cert.pem SIGN_KEY key.pem [SIGN_PASS_FILE file]])
#
# makes a target <name> that builds <name>.exe in the current binary folder:
# the main target (a DLL exporting run_code, or a program that the launcher
# starts; add_library(... SHARED) or add_executable), the FILES at the top and each of the DIRECTORIES under its own
# name, staged in <name>.onefile/stage and packed with quarne-pack. Relative
# paths are taken from the current source folder. It is packed again when the
# DLL, a listed file, anything below a listed folder (globbed with
# CONFIGURE_DEPENDS, so a file added or removed configures again) or an
# argument changes.
#
# quarne-pack runs on the build machine, also when cross-compiling, so it is
# found from this file's own place in the installed tree, never through the
# toolchain's find root: <prefix>/bin/quarne-pack, or on a Windows build
# machine <prefix>/share/quarne-onefile/quarne-pack.exe. Set
# QUARNE_PACK_EXECUTABLE to use another.

if(CMAKE_VERSION VERSION_LESS 3.18)
  set(QuarneOnefile_FOUND FALSE)
  set(QuarneOnefile_NOT_FOUND_MESSAGE "quarne_add_onefile needs CMake 3.18 or later")
  return()
endif()
cmake_policy(PUSH)
cmake_policy(VERSION 3.18...3.25)

# The installed tree's files, from this file's place in it: the same for
# find_package and for every later call of quarne_add_onefile.
function(_quarne_onefile_paths pack launcher)
  get_filename_component(prefix "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../.." ABSOLUTE)
  set(${launcher} "${prefix}/share/quarne-onefile/quarne-launcher.exe" PARENT_SCOPE)
  if(QUARNE_PACK_EXECUTABLE)
    set(${pack} "${QUARNE_PACK_EXECUTABLE}" PARENT_SCOPE)
  elseif(CMAKE_HOST_WIN32)
    set(${pack} "${prefix}/share/quarne-onefile/quarne-pack.exe" PARENT_SCOPE)
  else()
    set(${pack} "${prefix}/bin/quarne-pack" PARENT_SCOPE)
  endif()
endfunction()

_quarne_onefile_paths(_quarne_pack _quarne_launcher)
foreach(_quarne_needed IN ITEMS "${_quarne_pack}" "${_quarne_launcher}")
  if(NOT EXISTS "${_quarne_needed}")
    set(QuarneOnefile_FOUND FALSE)
    set(QuarneOnefile_NOT_FOUND_MESSAGE "${_quarne_needed} is missing: Quarne Onefile is not installed completely")
    cmake_policy(POP)
    return()
  endif()
endforeach()
unset(_quarne_needed)
unset(_quarne_pack)
unset(_quarne_launcher)

function(quarne_add_onefile name main_target)
  cmake_parse_arguments(PARSE_ARGV 2 arg "CACHED"
    "COMPANY;PRODUCT;VERSION;TARGET_SPEC;SIGN_CERT;SIGN_KEY;SIGN_PASS_FILE" "FILES;DIRECTORIES;ICON")
  set(call "quarne_add_onefile(${name})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${call}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${call}: no value after ${arg_KEYWORDS_MISSING_VALUES}")
  endif()
  if(NOT TARGET "${main_target}")
    message(FATAL_ERROR "${call}: '${main_target}' is not a target")
  endif()
  get_target_property(type "${main_target}" TYPE)
  if(NOT type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
    message(FATAL_ERROR
      "${call}: '${main_target}' is a ${type}, not a DLL (add_library(... SHARED)) or a program (add_executable)")
  endif()
  if(DEFINED arg_TARGET_SPEC AND arg_CACHED)
    message(FATAL_ERROR "${call}: give TARGET_SPEC or CACHED, not both")
  endif()
  if(DEFINED arg_SIGN_CERT AND NOT DEFINED arg_SIGN_KEY)
    message(FATAL_ERROR "${call}: SIGN_CERT without SIGN_KEY")
  endif()
  if(NOT DEFINED arg_SIGN_CERT AND (DEFINED arg_SIGN_KEY OR DEFINED arg_SIGN_PASS_FILE))
    message(FATAL_ERROR "${call}: SIGN_KEY and SIGN_PASS_FILE need SIGN_CERT")
  endif()

  # Inputs as absolute paths; files and folders land at the top of the
  # staging folder by their own names, so two of one name would overwrite.
  # What lies below a folder is a dependency too, found anew before every
  # build (CONFIGURE_DEPENDS): a file added or removed configures again, and
  # the folders themselves are listed, as their times change when it happens.
  set(files "")
  set(directories "")
  set(inputs "")
  set(staged_names "")
  foreach(kind IN ITEMS FILES DIRECTORIES)
    foreach(input IN LISTS arg_${kind})
      get_filename_component(input "${input}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      get_filename_component(staged "${input}" NAME)
      string(TOLOWER "${staged}" staged_key)
      if(staged_key IN_LIST staged_names)
        message(FATAL_ERROR "${call}: two inputs would be staged as '${staged}' (names are compared without case)")
      endif()
      list(APPEND staged_names "${staged_key}")
      list(APPEND inputs "${input}")
      if(kind STREQUAL "FILES")
        if(IS_DIRECTORY "${input}")
          message(FATAL_ERROR "${call}: ${input} is a folder; list it under DIRECTORIES")
        endif()
        list(APPEND files "${input}")
      else()
        if(NOT IS_DIRECTORY "${input}")
          message(FATAL_ERROR "${call}: ${input} is not a folder")
        endif()
        list(APPEND directories "${input}")
        file(GLOB_RECURSE below CONFIGURE_DEPENDS LIST_DIRECTORIES true "${input}/*")
        list(APPEND inputs ${below})
      endif()
    endforeach()
  endforeach()

  set(options --quiet)
  foreach(setting IN ITEMS COMPANY PRODUCT VERSION)
    if(DEFINED arg_${setting})
      string(TOLOWER "--${setting}" option)
      list(APPEND options "${option}" "${arg_${setting}}")
    endif()
  endforeach()
  set(option_files "")
  foreach(icon IN LISTS arg_ICON)
    get_filename_component(icon "${icon}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options --icon "${icon}")
    list(APPEND option_files "${icon}")
  endforeach()
  if(DEFINED arg_TARGET_SPEC)
    list(APPEND options --target "${arg_TARGET_SPEC}")
  endif()
  if(arg_CACHED)
    list(APPEND options --cached)
  endif()
  foreach(sign_setting IN ITEMS SIGN_CERT SIGN_KEY SIGN_PASS_FILE)
    if(DEFINED arg_${sign_setting})
      get_filename_component(sign_file "${arg_${sign_setting}}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      string(TOLOWER "--${sign_setting}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options "${option}" "${sign_file}")
      list(APPEND option_files "${sign_file}")
    endif()
  endforeach()

  _quarne_onefile_paths(pack launcher)
  set(stage_script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QuarneOnefileStage.cmake")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}.onefile")
  set(stage "${work}/stage")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  # What the staging step reads, written only when it changes: a new
  # configure packs nothing. (A changed command, such as another option,
  # packs again: the generators rerun a rule whose command changed.)
  file(CONFIGURE OUTPUT "${work}/inputs.cmake" CONTENT [==[
set(stage [=[@stage@]=])
set(files [=[@files@]=])
set(directories [=[@directories@]=])
]==] @ONLY)
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-Dinputs=${work}/inputs.cmake" "-Dmain_dll=$<TARGET_FILE:${main_target}>"
            -P "${stage_script}"
    COMMAND "${pack}" build "${stage}" --main "$<TARGET_FILE_NAME:${main_target}>" -o "${output}" ${options}
    DEPENDS "${main_target}" ${inputs} ${option_files} "${work}/inputs.cmake" "${stage_script}" "${pack}" "${launcher}"
    COMMENT "Packing ${name}.exe"
    VERBATIM)
  add_custom_target("${name}" ALL DEPENDS "${output}")
endfunction()

cmake_policy(POP)
