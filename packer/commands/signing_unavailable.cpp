// Signing in the Windows build of quarne-pack: osslsigncode, which signs and
// checks signatures, runs on Linux only, so every signing step answers with
// the same clear refusal, before anything is written.
#include <string>

#include "packer/commands/signing.h"
#include "packer/errors.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

[[noreturn]] void unavailable(const std::string& what) {
  throw input_error(what + " is not available in this build of quarne-pack (it needs osslsigncode, which runs on "
                    "Linux): use the Linux build");
}

}  // namespace

std::optional<std::string> read_passphrase(const std::optional<fs::path>&) { unavailable("signing"); }
void check_signing_request(const signing_request&) { unavailable("signing"); }
void sign_file(const fs::path&, const fs::path&, const signing_request&) { unavailable("signing"); }
void sign_image(const fs::path&, const fs::path&, const signing_request&) { unavailable("signing"); }
void verify_signature(const fs::path&, const std::optional<fs::path>&) { unavailable("checking a signature"); }

}  // namespace quarne
