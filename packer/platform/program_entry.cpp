#include "packer/platform/program_entry.h"

#include <filesystem>

#include "packer/text/path_text.h"

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

namespace quarne {

bool stderr_is_terminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace quarne

// Windows hands the arguments over in UTF-16 (wmain); its narrow form would
// hold only what the ANSI code page can say.
#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(quarne::utf8_of(std::filesystem::path(argv[i])));
  return quarne::packer_main(args);
}
#else
int main(int argc, char** argv) { return quarne::packer_main({argv + 1, argv + argc}); }
#endif
