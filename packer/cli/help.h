// The usage texts of quarne-pack and of each command, for --help and for
// usage errors (the man pages are made from them too), and --version's line.
#pragma once

#include <string>

namespace quarne {

std::string version_line();
std::string main_usage();
std::string build_usage();
std::string sign_usage();
std::string list_usage();
std::string extract_usage();
std::string verify_usage();
std::string selftest_usage();
std::string deps_usage();

}  // namespace quarne
