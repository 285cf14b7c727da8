// The selftest in the Linux build of quarne-pack: it packs and runs Windows
// images on the machine it checks, so only quarne-pack.exe carries it.
#include <stdexcept>

#include "packer/commands/selftest.h"

namespace quarne {

const bool selftest_available = false;

int run_selftest(const std::filesystem::path&, std::ostream&) {
  throw std::logic_error("the selftest runs on Windows only");
}

}  // namespace quarne
