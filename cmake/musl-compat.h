// g++'s C++ headers ask which glibc they sit on; under musl, none.
#pragma once
#define __GLIBC_PREREQ(major, minor) 0
