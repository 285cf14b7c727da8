#include "packer/commands/signing.h"

#include <cstdlib>
#include <vector>

#include "packer/platform/source_date.h"
#include "packer/errors.h"
#include "packer/pe/image.h"
#include "packer/platform/files.h"
#include "packer/platform/posix.h"
#include "packer/platform/output_kind.h"
#include "packer/platform/staging_folder.h"
#include "packer/text/path_text.h"
#include "packer/text/shown_text.h"

namespace fs = std::filesystem;

namespace quarne {

namespace {

// The longest passphrase taken, in bytes (OpenSSL's own limit less one).
constexpr std::size_t max_passphrase_size = 1023;

std::string read_text(const fs::path& path, const std::string& what) {
  const bytes content = read_file(path, what + " " + shown_path(path));
  return std::string(content.begin(), content.end());
}

bool is_encrypted_pem_key(const std::string& text) {
  return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

}  // namespace

std::optional<std::string> read_passphrase(const std::optional<fs::path>& pass_file) {
  std::string passphrase;
  if (pass_file) {
    passphrase = read_text(*pass_file, "passphrase file");
    passphrase.resize(std::min(passphrase.find('\n'), passphrase.size()));
    if (!passphrase.empty() && passphrase.back() == '\r') passphrase.pop_back();
    if (passphrase.empty()) throw input_error("passphrase file " + pass_file->string() + ": the first line is empty");
  } else if (const char* value = std::getenv(passphrase_variable); value != nullptr && *value != '\0') {
    passphrase = value;
  } else {
    return std::nullopt;
  }
  if (passphrase.size() > max_passphrase_size)
    throw input_error("the passphrase is longer than " + std::to_string(max_passphrase_size) + " bytes");
  return passphrase;
}

void check_signing_request(const signing_request& request) {
  source_date_epoch();
  const std::string certificate = read_text(request.certificate, "certificate");
  if (certificate.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    throw input_error("certificate " + shown_path(request.certificate) + ": no PEM certificate in it");
  const std::string key = read_text(request.key, "key");
  if (is_encrypted_pem_key(key) && !request.passphrase)
    throw input_error("key " + shown_path(request.key) + " is encrypted; give its passphrase in a file (--pass-file) or in " +
                      passphrase_variable);
}

void sign_file(const fs::path& in, const fs::path& out, const signing_request& request) {
  std::vector<std::string> argv = {"osslsigncode", "sign", "-certs", utf8_of(request.certificate),
                                   "-key", utf8_of(request.key)};
  descriptor passphrase;
  if (request.passphrase) {
    passphrase = pipe_holding(*request.passphrase);
    argv.insert(argv.end(), {"-readpass", "/dev/fd/" + std::to_string(passphrase.get())});
  }
  // The signing time is the one time the packer writes; SOURCE_DATE_EPOCH fixes it.
  if (const std::optional<std::int64_t> epoch = source_date_epoch())
    argv.insert(argv.end(), {"-time", std::to_string(*epoch)});
  argv.insert(argv.end(), {"-h", "sha256", "-in", utf8_of(in), "-out", utf8_of(out)});
  const tool_result run = run_tool(argv);
  if (run.exit_code != 0 || !fs::is_regular_file(out))
    throw input_error("osslsigncode could not sign the image (exit code " + std::to_string(run.exit_code) +
                      "):\n" + run.output);
}

void sign_image(const fs::path& image, const fs::path& output, const signing_request& request) {
  const fs::path target = output.empty() ? image : output;
  refuse_unreplaceable_output(target, output.empty() ? "" : "-o ");
  const bytes content = read_file(image, "image " + shown_path(image));
  try {
    if (!pe::read_layout(content).directory(pe::directory_certificate).empty())
      throw input_error("image " + shown_path(image) + " is signed already");
  } catch (const pe::format_error& e) {
    throw input_error("image " + shown_path(image) + ": " + e.what());
  }
  check_signing_request(request);
  staging_folder staging(target);
  sign_file(image, staging.file("signed.exe"), request);
  staging.commit("signed.exe");
}

void verify_signature(const fs::path& image, const std::optional<fs::path>& ca) {
  std::vector<std::string> argv = {"osslsigncode", "verify", "-in", utf8_of(image)};
  if (ca) argv.insert(argv.end(), {"-CAfile", ca->string()});
  const tool_result run = run_tool(argv);
  if (run.exit_code != 0)
    throw input_error("the signature does not verify (osslsigncode exit code " + std::to_string(run.exit_code) +
                      "):\n" + run.output);
}

}  // namespace quarne
