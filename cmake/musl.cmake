# The Linux launcher's toolchain: Debian's musl (musl-tools, musl-dev), so the
# launcher links statically into a small file that needs no C library of the
# machine it runs on. C through musl-gcc; C++ through g++ with musl's specs
# and headers, the C++ headers taken from g++'s own (the launcher uses only
# their C parts and <atomic>: no exceptions, no RTTI, no libstdc++ at run time).
set(QUARNE_LINUX_LAUNCHER ON)
set(musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS "${musl_specs}")
  message(FATAL_ERROR "musl-gcc's specs not found in ${musl_specs}; run scripts/setup")
endif()
set(CMAKE_C_COMPILER /usr/bin/musl-gcc)
set(CMAKE_CXX_COMPILER /usr/bin/g++)
execute_process(COMMAND /usr/bin/g++ -dumpversion OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_CXX_FLAGS_INIT "-specs ${musl_specs} -isystem /usr/include/c++/${gxx_version} \
-isystem /usr/include/x86_64-linux-gnu/c++/${gxx_version} -include ${CMAKE_CURRENT_LIST_DIR}/musl-compat.h")
