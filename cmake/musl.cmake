# The Linux launcher's toolchain: Debian's musl (musl-tools, musl-dev), so the
# launcher links statically into a small file that needs no C library of the
# machine it runs on. C through musl-gcc; C++ through g++ with musl's specs
# and headers, the C++ headers taken from g++'s own (the launcher uses only
# their C parts and <atomic>: no exceptions, no RTTI, no libstdc++ at run time).
# QUARNE_LINUX_MACHINE picks the machine: x86_64 (the build machine's own
# compilers) or aarch64 (cmake/musl-aarch64.cmake: Debian's cross compilers
# and musl-dev:arm64).
set(QUARNE_LINUX_LAUNCHER ON)
if(NOT DEFINED QUARNE_LINUX_MACHINE)
  set(QUARNE_LINUX_MACHINE x86_64)
endif()
set(musl_specs /usr/lib/${QUARNE_LINUX_MACHINE}-linux-musl/musl-gcc.specs)
if(NOT EXISTS "${musl_specs}")
  message(FATAL_ERROR "musl-gcc's specs not found in ${musl_specs}; run scripts/setup")
endif()
if(QUARNE_LINUX_MACHINE STREQUAL "x86_64")
  set(CMAKE_C_COMPILER /usr/bin/musl-gcc)
  set(CMAKE_CXX_COMPILER /usr/bin/g++)
  execute_process(COMMAND /usr/bin/g++ -dumpversion OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(gxx_headers "-isystem /usr/include/c++/${gxx_version} -isystem /usr/include/x86_64-linux-gnu/c++/${gxx_version}")
else()
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${QUARNE_LINUX_MACHINE})
  set(cross /usr/bin/${QUARNE_LINUX_MACHINE}-linux-gnu)
  set(CMAKE_C_COMPILER ${cross}-gcc)
  set(CMAKE_CXX_COMPILER ${cross}-g++)
  set(CMAKE_C_FLAGS_INIT "-specs ${musl_specs}")
  execute_process(COMMAND ${cross}-g++ -dumpversion OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(cross_headers /usr/${QUARNE_LINUX_MACHINE}-linux-gnu/include/c++/${gxx_version})
  set(gxx_headers "-isystem ${cross_headers} -isystem ${cross_headers}/${QUARNE_LINUX_MACHINE}-linux-gnu")
  set(CMAKE_FIND_ROOT_PATH /usr/${QUARNE_LINUX_MACHINE}-linux-musl)
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  # The compiler checks link no program: g++ would link them with the cross
  # glibc's libstdc++, which the launcher never uses.
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
endif()
set(CMAKE_CXX_FLAGS_INIT "-specs ${musl_specs} ${gxx_headers} -include ${CMAKE_CURRENT_LIST_DIR}/musl-compat.h")
