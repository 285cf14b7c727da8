// The program's entry point, where each system hands its command line over
// in its own form, and whether standard error is a terminal.
#pragma once

#include <string>
#include <vector>

namespace quarne {

// The program itself, given its arguments (after the program name) as UTF-8;
// defined by the program that links the entry point (packer/cli/main.cpp).
int packer_main(const std::vector<std::string>& args);

// Whether standard error is a terminal.
bool stderr_is_terminal();

}  // namespace quarne
